// The whole settings record: read it, and replace it from the settings
// page, keeping what the sync engines own.

#include <nlohmann/json.hpp>

#include <optional>

#include "config_commands_internal.h"
#include "orvane_utils/log.h"
#include "tavrel_lib/service/service.h"
#include "tvl_models/sync_owned_fields.h"

namespace tavrel_lib::commands::config {
namespace {

// Brings the login item in line with `autostart`; its outcome does not
// decide the command, since the record is what the page asked to store.
void follow_autostart(SettingsEffects& effects, bool autostart) {
  auto enabled = effects.login_item_enabled();
  if (!enabled) {
    orvane_utils::log::warn(kTarget,
                            "[set_config] Failed to check autostart status: {}, falling back to direct set",
                            enabled.error());
  } else if (*enabled == autostart) {
    return;
  }
  if (auto set = effects.set_login_item(autostart); !set) {
    orvane_utils::log::warn(kTarget, "[set_config] Failed to {} autostart: {}",
                            autostart ? "enable" : "disable", set.error());
  }
}

Done set_config(Database& db, SettingsEffects& effects, service::Services& services, const nlohmann::json& value) {
  auto incoming = Config::from_value(value);
  if (!incoming) return std::unexpected(incoming.error().text());
  Config next = std::move(*incoming);
  next.normalize_voice_local_asr();

  // A stored record that cannot be read is replaced by the page's record
  // as it is, and every part that depends on the settings is reloaded.
  auto before = db.get_config();
  if (!before) {
    orvane_utils::log::warn(kTarget, "[set_config] Stored settings unreadable ({}); storing the given record",
                            before.error().text());
  }
  if (!before || before->autostart != next.autostart) follow_autostart(effects, next.autostart);

  std::optional<Config> replaced;
  Config written;
  if (before) {
    auto changed = change_config(db, [&](Config& stored) -> Done {
      tvl_models::keep_sync_owned_fields(stored, next);
      replaced = std::exchange(stored, next);
      return {};
    });
    if (!changed) return std::unexpected(changed.error());
    written = std::move(*changed);
  } else {
    if (auto done = db.set_config(next); !done) return std::unexpected(done.error().text());
    written = std::move(next);
  }

  // Each service follows the fields it owns. The settings are stored
  // whatever happens to a service; a server port that cannot be bound is
  // still the page's answer, once every service has followed the record.
  const Done reloaded = services.reload(replaced, written);
  if (auto voice = effects.register_voice_ai_hotkey(written.voice_ai_hotkey, written.voice_input_enabled);
      !voice) {
    orvane_utils::log::error(kTarget, "[Hotkey] Failed to register voice AI hotkey: {}",
                             hotkey_failure_text(HotkeySlot::VoiceAi, voice.error()));
  }
  const auto changed = [&](auto Config::*field) { return !replaced || (*replaced).*field != written.*field; };
  if (changed(&Config::enable_need_trigger_key) || changed(&Config::trigger_keys)) {
    if (auto rebuilt = db.reset_triggers(); !rebuilt) return std::unexpected(rebuilt.error().text());
  }
  return reloaded;
}

}  // namespace

void bind_record_commands(Dispatcher& d, const Effects& effects, const std::shared_ptr<service::Services>& services) {
  must(bind_command(
      d, "get_config", CommandKind::Sync,
      [](const std::shared_ptr<Database>& db) { return db->get_config(); }, kDb));
  must(bind_command(
      d, "set_config", CommandKind::Sync,
      [effects, services](shell::App*, const std::shared_ptr<Database>& db, const nlohmann::json& config) {
        return set_config(*db, *effects, *services, config);
      },
      // Pages send back the whole record they read: a key left out would
      // be stored as its default.
      AppHandle{}, kDb, Arg<nlohmann::json, AsWritten<Config>>{"config"}));
}

}  // namespace tavrel_lib::commands::config
