// How the program starts: the login item, the start-up switches, and the
// keyboard start once the user has allowed input monitoring.

#include <nlohmann/json.hpp>

#include "config_commands_internal.h"
#include "orvane_utils/log.h"
#include "shell/app.h"

namespace tavrel_lib::commands::config {
namespace {

// The login item first: when it cannot follow, the stored switch keeps
// telling the truth about it. Stored, the switch reaches the login-item
// service, which then finds the item already following.
Done set_autostart(Settings& db, service::Services& services, LoginItem& item, bool autostart) {
  auto enabled = item.login_item_enabled();
  if (!enabled) {
    orvane_utils::log::warn(kTarget,
                            "[set_autostart] Failed to check autostart status: {}, falling back to direct set",
                            enabled.error());
  }
  if (!enabled || *enabled != autostart) {
    if (auto set = item.set_login_item(autostart); !set) return set;
  }
  return store_and_follow(db, services, [&](Config& c) { c.autostart = autostart; });
}

Done set_startup_config(Settings& db, const nlohmann::json& value) {
  auto switches = tvl_models::StartupConfig::from_value(value);
  if (!switches) return std::unexpected(switches.error().text());
  return write_setting(db, [&](Config& c) { c.startup_config = *switches; });
}

bool retry_keyboard_init(shell::App& app, SettingsEffects& effects) {
  orvane_utils::log::info(kTarget, "[Command] retry_keyboard_init called");
  const bool trusted = effects.accessibility_trusted();
  orvane_utils::log::info(kTarget, "[Command] Accessibility permission: {}", trusted);
  if (!trusted) {
    app.emit("setup:need_permission", "null");
    return false;
  }
  if (!effects.keyboard_listener_running()) {
    orvane_utils::log::info(kTarget, "[Command] Starting keyboard listener...");
    effects.start_keyboard_listener();
  }
  app.emit("setup:ready", "null");
  return true;
}

}  // namespace

void bind_startup_commands(Dispatcher& d, const Effects& effects, const Services& services) {
  must(bind_command(
      d, "set_autostart", CommandKind::Sync,
      [effects, services](shell::App*, const SettingsState& db, bool autostart) {
        return set_autostart(*db, *services, effects->login_item(), autostart);
      },
      AppHandle{}, kSettings, Arg<bool>{"autostart"}));
  // The switches take effect at the next start.
  must(bind_command(
      d, "set_startup_config", CommandKind::Sync,
      [](const SettingsState& db, const nlohmann::json& config) {
        return set_startup_config(*db, config);
      },
      kSettings, Arg<nlohmann::json, tvl_models::StartupConfig>{"config"}));
  must(bind_command(
      d, "retry_keyboard_init", CommandKind::Sync,
      [effects](shell::App* app) { return retry_keyboard_init(*app, *effects); }, AppHandle{}));
}

}  // namespace tavrel_lib::commands::config
