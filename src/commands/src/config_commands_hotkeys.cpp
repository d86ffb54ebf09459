// The application's global hot keys: each is stored as typed and then
// registered at once (by the hot-key service), so a new shortcut works
// without a restart.

#include <map>
#include <string>

#include "config_commands_internal.h"
#include "hotkey_settings.h"

namespace tavrel_lib::commands::config {
namespace {

// Stored as typed, then registered by the hot-key service. Nothing is
// rolled back when the registration fails: the text stays stored, so the
// next start tries it again, and the page shows why it did not take. A
// shortcut typed again as stored is tried again by the service when it
// did not take; still refused, its failure is the answer here too.
Done set_hotkey(Settings& db, service::Services& services, SettingsEffects& effects, const HotkeySetting& setting,
                std::string text) {
  if (auto done = store_and_follow(db, services, [&](Config& c) { c.*setting.field = std::move(text); }); !done) {
    return done;
  }
  if (auto failed = effects.last_hotkey_failure(setting.slot)) return std::unexpected(std::move(*failed));
  return {};
}

// The hot keys whose last registration failed, under their record keys,
// each with the text its command would have answered: a failure at start-up
// is shown beside its field, not only logged.
std::map<std::string, std::string> failures(SettingsEffects& effects) {
  std::map<std::string, std::string> answer;
  for (const HotkeySetting& setting : kHotkeySettings) {
    if (auto failed = effects.last_hotkey_failure(setting.slot)) answer[std::string(setting.key)] = std::move(*failed);
  }
  if (auto failed = effects.last_hotkey_failure(HotkeySlot::VoiceAi)) answer["voiceAiHotkey"] = std::move(*failed);
  return answer;
}

}  // namespace

void bind_hotkey_commands(Dispatcher& d, const Effects& effects, const Services& services) {
  must(bind_command(d, "get_hotkey_failures", CommandKind::Sync, [effects] { return failures(*effects); }));
  for (const HotkeySetting& setting : kHotkeySettings) {
    must(bind_command(
        d, setting.command, CommandKind::Sync,
        [effects, services, &setting](shell::App*, const SettingsState& db, std::string hotkey) {
          return set_hotkey(*db, *services, *effects, setting, std::move(hotkey));
        },
        AppHandle{}, kSettings, Arg<std::string>{"hotkey"}));
  }
}

}  // namespace tavrel_lib::commands::config
