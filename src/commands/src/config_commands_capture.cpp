// The capture settings, kept as a record of their own, and the snippet
// expanded last.

#include "config_commands_internal.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::commands::config {
namespace {

using tvl_models::CaptureConfig;

Done set_capture_config(shell::App& app, Settings& db, SettingsEffects& effects, const CaptureConfig& config) {
  if (auto done = db.set_capture_config(config); !done) return std::unexpected(done.error().text());
  app.emit("capture-config:changed", tvl_models::json::write_text(config));
  // The tray's capture items only mirror these settings; a stale menu is
  // no reason to tell the page its settings were not saved.
  if (auto refreshed = effects.refresh_tray_menu(); !refreshed) {
    orvane_utils::log::warn(kTarget, "[Tray] refresh_tray_menu after capture config: {}", refreshed.error());
  }
  return {};
}

}  // namespace

void bind_capture_commands(Dispatcher& d, const Effects& effects) {
  must(bind_command(
      d, "get_capture_config", CommandKind::Sync,
      [](const SettingsState& db) { return db->get_capture_config(); }, kSettings));
  must(bind_command(
      d, "set_capture_config", CommandKind::Sync,
      [effects](shell::App* app, const SettingsState& db, const CaptureConfig& config) {
        return set_capture_config(*app, *db, *effects, config);
      },
      AppHandle{}, kSettings, Arg<CaptureConfig>{"config"}));
  must(bind_command(d, "get_last_expanded", CommandKind::Sync, [effects] { return effects->last_expanded(); }));
  // The capture editor asks whether its effects start with rounded corners.
  must(bind_command(d, "prefers_rounded_capture_effect_defaults", CommandKind::Sync, [] { return true; }));
}

}  // namespace tavrel_lib::commands::config
