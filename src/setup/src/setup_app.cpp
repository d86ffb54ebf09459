#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_paths_core/paths.h"
#include "orvane_utils/bounded_json.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/commands/app_commands.h"
#include "tavrel_lib/plugin/backend_server_registry.h"
#include "tavrel_lib/plugin/plugin_protocol.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/setup/setup.h"
#include "tavrel_lib/windows/main_window.h"
#include "tvl_db/database.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::setup {
namespace {

constexpr std::string_view kSetupAppTarget = "tavrel_lib";

// The deep-link plug-in's event carries a JSON list of URLs; anything else
// is not ours to interpret.
void listen_for_deep_links(shell::App& app, const StartupHooks& hooks) {
  app.listen("deep-link://new-url", [&app, dispatch = hooks.dispatch_deep_link](const shell::Event& event) {
    const auto payload = orvane_utils::json::parse_bounded(event.payload);
    if (!payload) {
      if (payload.error() == orvane_utils::json::ParseError::kTooDeep) {
        orvane_utils::log::warn(kSetupAppTarget, "[Setup] deep-link event refused: {}",
                                orvane_utils::json::error_text(payload.error()));
      }
      return;
    }
    if (!payload->is_array()) return;
    for (const auto& url : *payload) {
      if (url.is_string()) dispatch(app, url.get<std::string>());
    }
  });
}

void align_autostart(const tvl_models::Config& config, const StartupHooks& hooks) {
  auto enabled = hooks.autostart_is_enabled();
  if (!enabled) {
    orvane_utils::log::warn(kSetupAppTarget, "[Setup] Failed to check autostart status: {}", enabled.error());
  } else if (*enabled == config.autostart) {
    return;
  }
  hooks.set_autostart(config.autostart);
}

}  // namespace

std::expected<void, std::string> setup_app(shell::App& app, const StartupHooks& hooks,
                                           service::Services& services, const SetupOptions& options) {
  const auto log_dir = app_paths_core::get_log_dir(app_paths_core::AppPathsConfig{}).value_or("logs");
  hooks.install_panic_hook(log_dir.string());
  orvane_utils::log::info(kSetupAppTarget, "[Setup] Starting application setup...");

  // No store yet: the first start, whose guide asks the person whether to
  // start at log-in. The login item waits for the answer (the guide's
  // switch writes it) or, left unanswered, for the next start.
  std::error_code ec;
  const auto store_dir = app_paths_core::get_db_dir(app_paths_core::AppPathsConfig{});
  const bool first_start = !std::filesystem::exists(store_dir, ec) || std::filesystem::is_empty(store_dir, ec);

  auto opened = setup::init_database(options);
  if (!opened) return std::unexpected(opened.error());
  const commands::DbState db = *opened;

  orvane_utils::log::info(kSetupAppTarget, "[Setup] Database initialized, registering State...");
  service::manage_store(app, db);
  orvane_utils::log::info(kSetupAppTarget, "[Setup] DbState registered successfully");
  app.manage(std::make_shared<commands::AutoSyncStatus>());
  app.manage(std::make_shared<commands::LocalBackupStatus>());
  app.manage(std::make_shared<tvl_sync::SyncLock>());
  app.manage(std::make_shared<plugin::BackendServerRegistry>());
  // For this store's plug-in pages, whose files the scheme serves.
  app.manage(std::make_shared<plugin::PluginFilesCache>());

  setup::init_triggers(app, db, hooks, !options.maintenance_inline);
  setup::init_keyboard(app, db, hooks);
  setup::create_tray(app, hooks);
  setup::init_global_hotkeys(app, db, hooks);
  if (first_start) {
    orvane_utils::log::info(kSetupAppTarget, "[Setup] First start: the login item waits for the first-run guide");
  } else if (auto config = db->get_config()) {
    align_autostart(*config, hooks);
  }
  if (auto config = db->get_config()) {
    hooks.apply_inline_search_settings(app, *config);
  }
  // The per-snippet hot keys follow the trigger list (init_triggers).
  // What runs for the life of the program starts here, once the keys and
  // the login item follow the settings; the program stops it at exit.
  services.start({.app = app, .db = db});
  setup::start_maintenance(app, db, hooks, options.maintenance_inline);
  // Whether the main window comes back after a hide. A sync service started
  // above registers its own, which asks for a sync then; without one the
  // flag is only kept.
  app.manage(std::make_shared<windows::MainWindowWasHidden>(windows::MainWindowWasHidden::RequestSync{}));
  if (app.window("main")) hooks.attach_main_window_events(app);
  if (app.window("plugin")) hooks.attach_plugin_window_events(app);
  listen_for_deep_links(app, hooks);
  // A link that started the program (a browser opening one while it was not
  // running) is on the command line: it goes where a later link goes.
  (void)setup::handle_deep_link(app, app.current_deep_links(), hooks);

  const auto config = db->get_config();
  const tvl_models::StartupConfig switches = config ? config->startup_config : tvl_models::StartupConfig{};
  if (switches.preheat_search_window) {
    hooks.preheat_search_window(app);
  } else {
    orvane_utils::log::info(kSetupAppTarget, "[Setup] Search window preheating skipped by startup config");
  }
  // The first capture then finds the monitors listed; off, the first
  // capture lists them itself.
  if (switches.preheat_capture_window) {
    if (const auto registry = app.state<capture::scap_wrapper::MonitorRegistry>()) {
      (*registry)->preheat_monitor_cache();
    }
  }
  hooks.install_settings_shortcut_monitor(app);

  orvane_utils::log::info(kSetupAppTarget, "Tavrel Pro initialized successfully");
  commands::backend_ready() = true;
  orvane_utils::log::info("tavrel_lib::setup", "[Setup] Backend ready flag set to true");

  // Unreadable settings still count the start: the switch defaults to on.
  auto analytics = db->get_config();
  if (!analytics || analytics->analytics_enabled) {
    if (auto tracked = hooks.track_app_started(app); !tracked) {
      orvane_utils::log::warn(kSetupAppTarget, "[Setup] Failed to track app_started: {}", tracked.error());
    }
  } else {
    orvane_utils::log::info(kSetupAppTarget, "[Setup] Analytics disabled by user, skipping app_started");
  }
  app.emit("backend-ready", "null");
  // The windows made later (the panels at their first showing) start
  // their pages without waiting for a page process of their own.
  app.keep_spare_web_view();
  return {};
}

}  // namespace tavrel_lib::setup
