#pragma once

// The start-up sequence: `setup_app` runs once, on the main thread, when
// the shell's loop starts. It opens the database, registers the shared
// state the commands read, runs the start-up steps in their fixed order,
// logging each, and finally sets the back-end-ready flag and emits
// "backend-ready".
//
// Subsystems that are not part of this library (tray menu, hot keys,
// statistics, local servers, sync, back-ups, analytics, crash log, log
// retention, deep-link dispatch, window pre-creation, AI images) are
// reached through `StartupHooks`. `StartupHooks::defaults()` fills each slot
// with its subsystem where one is built (statistics, the local HTTP API,
// the crash log, log retention, the clipboard history maintenance, the
// temporary-file clean-up, …), and otherwise with a stand-in that logs what
// it skipped (target "tavrel_lib::setup::standin"); a test or the owner of
// a subsystem may replace a slot before `setup_app` runs.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tvl_db/database.h"

namespace shell {
class App;
}

namespace tavrel_lib {

// Where the start-up sequence reaches subsystems owned elsewhere.
struct StartupHooks {
  std::function<void(const std::string& log_dir)> install_panic_hook;
  std::function<void(shell::App&)> start_log_retention;
  // Makes the expansion engine over the application and the database, and
  // over the desktop parts the application manages (the default finds
  // them as `keyboard::EnginePlatform`), before the listener starts (or
  // waits for the permission).
  std::function<void(shell::App&, DbState)> attach_expansion_engine;
  // Whether the process may observe input; starting the listener.
  std::function<bool(shell::App&)> accessibility_trusted;
  std::function<void(shell::App&)> start_keyboard_listener;
  std::function<std::expected<void, std::string>(shell::App&)> create_tray;
  std::function<void(shell::App&, const tvl_models::Config&)> init_hotkeys;
  std::function<std::expected<bool, std::string>()> autostart_is_enabled;
  std::function<void(bool enable)> set_autostart;
  std::function<void(shell::App&, const tvl_models::Config&)> apply_inline_search_settings;
  std::function<void(shell::App&, std::span<const tvl_db::TriggerEntry>)> refresh_snippet_hotkeys;
  // Starts the usage statistics' worker over the store and lets the
  // application manage it, where the engine and the commands find it.
  std::function<void(shell::App&, DbState)> start_stats_worker;
  std::function<void(shell::App&, DbState)> start_local_api;
  std::function<void(DbState)> start_mcp_server;
  std::function<void()> start_capture_background_server;
  std::function<void(shell::App&, DbState, std::shared_ptr<AutoSyncStatus>)> start_auto_sync;
  std::function<void(shell::App&, const std::string& source)> request_cloud_sync;
  std::function<void(shell::App&, DbState, std::shared_ptr<LocalBackupStatus>)> start_local_backup;
  std::function<void(shell::App&)> attach_main_window_events;
  std::function<void(shell::App&)> attach_plugin_window_events;
  // Hands one deep link to its dispatcher; true when a route took it.
  std::function<bool(shell::App&, const std::string& url)> dispatch_deep_link;
  std::function<void(shell::App&)> preheat_capture_window;
  std::function<void(shell::App&)> preheat_search_window;
  std::function<void(shell::App&)> install_settings_shortcut_monitor;
  // Serves one request of the "tavrel-plugin" scheme from its path (the
  // part before "?") and query (none without "?"); runs on the blocking
  // pool.
  std::function<shell::SchemeResponse(shell::App&, const std::string& path,
                                      const std::optional<std::string>& query)>
      handle_plugin_protocol_request;
  // The tray's own menu items, by item id.
  std::function<void(shell::App&, std::string_view id)> dispatch_tray_menu_event;
  std::function<std::expected<void, std::string>(shell::App&, const std::string& event)> track_event;
  // Sends queued analytics events, waiting at most three seconds.
  std::function<void(shell::App&)> flush_analytics;
  std::function<void()> stop_local_speech_engine;
  // Start-up maintenance of the data.
  std::function<void(DbState)> sweep_ai_images;
  std::function<std::expected<std::uint32_t, std::string>(DbState)> migrate_clipboard_hashes;
  // Reads the clipboard-history limits and removes what is over them;
  // none when the limits cannot be read or are both 0.
  std::function<std::optional<std::expected<std::uint32_t, std::string>>(DbState)>
      cleanup_clipboard_history;
  std::function<std::expected<std::uint32_t, std::string>(DbState)> rebuild_clipboard_index;
  // The daily temporary-file clean-up; `after_pass` runs after each pass.
  std::function<void(std::function<void()> after_pass)> start_periodic_cleanup;
  std::function<void()> run_startup_cleanup;

  // Every slot filled: the real clean-up, keyboard listener and machine id
  // where this library has them, logging stand-ins elsewhere.
  static StartupHooks defaults();
};

// Options that tests and the benchmark change.
struct SetupOptions {
  // Runs the start-up work that otherwise goes to threads of its own (the
  // first trigger list with the per-snippet hot keys, and the maintenance)
  // on the calling thread, so that its log lines come in a fixed place.
  bool maintenance_inline = false;
  // A damaged store file is renamed aside and start-up goes on with an
  // empty store, instead of stopping (the --move-damaged-store switch).
  bool move_damaged_store = false;
};

// The start-up sequence. Fails only where start-up must stop: the database
// cannot be opened (the text "Failed to initialize database: " and the
// error). Safe to call once per process.
std::expected<void, std::string> setup_app(shell::App& app, const StartupHooks& hooks,
                                           const SetupOptions& options = {});


// Registers the "tavrel-plugin" scheme: each request reaches
// `hooks.handle_plugin_protocol_request` with its path and query.
void register_plugin_scheme(shell::App& app, const StartupHooks& hooks);

namespace setup {

// Logs the path diagnostics, opens the database (its first settings record
// taking this machine's id), chooses the account from the settings and
// makes sure its root group exists. An unopenable database is the error
// (after three Error lines); a damaged one too, unless
// `options.move_damaged_store`.
std::expected<DbState, std::string> init_database(const SetupOptions& options = {});

// Builds the trigger list, then registers the per-snippet hot keys from it,
// and from then on, until the application's teardown, follows the rebuilds
// of the list in `db`.
// `in_background`: on a thread the application owns (joined at its
// teardown), holding the list's readers until it is built, so that start-up
// is ready without waiting for a walk of the whole library.
void init_triggers(shell::App& app, const DbState& db, const StartupHooks& hooks, bool in_background);
void init_keyboard(shell::App& app, const DbState& db, const StartupHooks& hooks);
void create_tray(shell::App& app, const StartupHooks& hooks);
void init_global_hotkeys(shell::App& app, const DbState& db, const StartupHooks& hooks);
// Starts the statistics worker unless switched off, then the start-up
// maintenance (on a thread the application owns, joined at its teardown,
// unless `inline_maintenance`).
void init_stats_manager(shell::App& app, const DbState& db, const StartupHooks& hooks,
                        bool inline_maintenance);
// Temporary files, AI images, periodic clean-up, clipboard hashes, expired
// clipboard history, clipboard search index, in this order.
void run_startup_maintenance(DbState db, const StartupHooks& hooks, bool enable_clipboard_index,
                             bool enable_periodic_cleanup);

// The deep links among a later start's arguments: arguments trimmed of
// white space and double quotes that begin with "tavrel:"; a "token=" or
// "user_code=" argument joins the last kept link with "&" when that link is
// a "cloud-auth" one, and is dropped otherwise.
std::vector<std::string> collect_deep_link_urls(std::span<const std::string> args);
// Dispatches every deep link among `args`; true when one was handled.
bool handle_deep_link(shell::App& app, std::span<const std::string> args, const StartupHooks& hooks);

}  // namespace setup
}  // namespace tavrel_lib
