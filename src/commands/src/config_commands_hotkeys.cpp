// The application's global hot keys: each is stored as typed and then
// registered at once, so a new shortcut works without a restart.

#include <nlohmann/json.hpp>

#include "config_commands_internal.h"
#include "hotkey_settings.h"

namespace tavrel_lib::commands::config {
namespace {

// Nothing is rolled back when the registration fails: the text stays
// stored, so the next start tries it again, and the page shows why it did
// not take.
Done set_hotkey(Database& db, SettingsEffects& effects, const HotkeySetting& setting, std::string text) {
  auto done = write_setting(db, [&](Config& c) { c.*setting.field = text; });
  if (!done) return done;
  if (auto registered = effects.register_hotkey(setting.slot, text); !registered) {
    return std::unexpected(hotkey_failure_text(setting.slot, registered.error()));
  }
  if (setting.shown_in_tray) return effects.refresh_tray_menu();
  return {};
}

// The hot keys whose last registration failed, under their record keys,
// each with the text its command would have answered: a failure at start-up
// is shown beside its field, not only logged.
CommandResult failures(SettingsEffects& effects) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  for (const HotkeySetting& setting : kHotkeySettings) {
    if (auto failed = effects.last_hotkey_failure(setting.slot)) answer[std::string(setting.key)] = std::move(*failed);
  }
  if (auto failed = effects.last_hotkey_failure(HotkeySlot::VoiceAi)) answer["voiceAiHotkey"] = std::move(*failed);
  return answer.dump();
}

}  // namespace

void bind_hotkey_commands(Dispatcher& d, const Effects& effects) {
  must(bind_command(d, "get_hotkey_failures", CommandKind::Sync, [effects] { return failures(*effects); }));
  for (const HotkeySetting& setting : kHotkeySettings) {
    must(bind_command(
        d, setting.command, CommandKind::Sync,
        [effects, &setting](shell::App*, const std::shared_ptr<Database>& db, std::string hotkey) {
          return set_hotkey(*db, *effects, setting, std::move(hotkey));
        },
        AppHandle{}, kDb, Arg<std::string>{"hotkey"}));
  }
}

}  // namespace tavrel_lib::commands::config
