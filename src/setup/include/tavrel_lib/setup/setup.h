#pragma once

// The start-up sequence: `setup_app` runs once, on the main thread, when
// the shell's loop starts. It opens the database, registers the shared
// state the commands read, runs the start-up steps in their fixed order,
// logging each, starts the program's services in their place among them,
// and finally sets the back-end-ready flag and emits "backend-ready".
//
// What runs for the life of the program (servers, workers, timers) is a
// service (tavrel_lib/service/service.h), started here and stopped by the
// program at exit. The one-shot steps owned by other subsystems (the crash
// log, the expansion engine, the tray menu, the hot keys, the login item,
// deep-link dispatch, the search window's pre-creation, the start-up
// maintenance of the data, the first analytics event) are reached through
// `StartupHooks`; `StartupHooks::defaults()` fills each slot with its
// subsystem, and a test may replace a slot before `setup_app` runs.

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
#include "tvl_db/library.h"

namespace shell {
class App;
}
namespace tavrel_lib::service {
class Services;
}

namespace tavrel_lib::setup {

// Where the start-up sequence reaches the one-shot steps and the handlers
// owned by other subsystems.
struct StartupHooks {
  std::function<void(const std::string& log_dir)> install_panic_hook;
  // Makes the expansion engine over the application and the database, and
  // over the desktop parts the application manages (the default finds
  // them as `keyboard::EnginePlatform`), before the listener starts (or
  // waits for the permission).
  std::function<void(shell::App&, commands::DbState)> attach_expansion_engine;
  // Whether the process may observe input; starting the listener.
  std::function<bool(shell::App&)> accessibility_trusted;
  std::function<void(shell::App&)> start_keyboard_listener;
  std::function<std::expected<void, std::string>(shell::App&)> create_tray;
  std::function<void(shell::App&, const tvl_models::Config&)> init_hotkeys;
  std::function<std::expected<bool, std::string>()> autostart_is_enabled;
  std::function<void(bool enable)> set_autostart;
  std::function<void(shell::App&, const tvl_models::Config&)> apply_inline_search_settings;
  std::function<void(shell::App&, std::span<const tvl_db::TriggerEntry>)> refresh_snippet_hotkeys;
  std::function<void(shell::App&)> attach_main_window_events;
  std::function<void(shell::App&)> attach_plugin_window_events;
  // Hands one deep link to its dispatcher; true when a route took it.
  std::function<bool(shell::App&, const std::string& url)> dispatch_deep_link;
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
  // Records the analytics event "app_started" (no properties).
  std::function<std::expected<void, std::string>(shell::App&)> track_app_started;
  // Start-up maintenance of the data.
  std::function<std::expected<std::uint32_t, std::string>(commands::DbState)> migrate_clipboard_hashes;
  // Reads the clipboard-history limits and removes what is over them;
  // none when the limits cannot be read or are both 0.
  std::function<std::optional<std::expected<std::uint32_t, std::string>>(commands::DbState)>
      cleanup_clipboard_history;
  std::function<std::expected<std::uint32_t, std::string>(commands::DbState)> rebuild_clipboard_index;
  std::function<void()> run_startup_cleanup;

  // Every slot filled with the subsystem that owns it.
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

// The start-up sequence. Starts `services` once the login item, the hot
// keys and the keyboard have their settings, before the maintenance; the
// caller stops them. Fails only where start-up must stop: the database
// cannot be opened (the text "Failed to initialize database: " and the
// error). Safe to call once per process.
std::expected<void, std::string> setup_app(shell::App& app, const StartupHooks& hooks,
                                           service::Services& services, const SetupOptions& options = {});

// Registers the "tavrel-plugin" scheme: each request reaches
// `hooks.handle_plugin_protocol_request` with its path and query.
void register_plugin_scheme(shell::App& app, const StartupHooks& hooks);

// Logs the path diagnostics, opens the database (its first settings record
// taking this machine's id), chooses the account from the settings and
// makes sure its root group exists. An unopenable database is the error
// (after three Error lines); a damaged one too, unless
// `options.move_damaged_store`.
std::expected<commands::DbState, std::string> init_database(const SetupOptions& options = {});

// Builds the trigger list, then registers the per-snippet hot keys from it,
// and from then on, until the application's teardown, follows the rebuilds
// of the list in `db`.
// `in_background`: on a thread the application owns (joined at its
// teardown), holding the list's readers until it is built, so that start-up
// is ready without waiting for a walk of the whole library.
void init_triggers(shell::App& app, const commands::DbState& db, const StartupHooks& hooks, bool in_background);
void init_keyboard(shell::App& app, const commands::DbState& db, const StartupHooks& hooks);
void create_tray(shell::App& app, const StartupHooks& hooks);
void init_global_hotkeys(shell::App& app, const commands::DbState& db, const StartupHooks& hooks);
// Starts the start-up maintenance, with the clipboard index unless the
// start-up switch says no (on when the settings cannot be read): on a
// thread the application owns, joined at its teardown, unless
// `inline_maintenance`.
void start_maintenance(shell::App& app, const commands::DbState& db, const StartupHooks& hooks, bool inline_maintenance);
// Temporary files, clipboard hashes, expired clipboard history, clipboard
// search index, in this order.
void run_startup_maintenance(commands::DbState db, const StartupHooks& hooks, bool enable_clipboard_index);

// The deep links among a later start's arguments: arguments trimmed of
// white space and double quotes that begin with "tavrel:"; a "token=" or
// "user_code=" argument joins the last kept link with "&" when that link is
// a "cloud-auth" one, and is dropped otherwise.
std::vector<std::string> collect_deep_link_urls(std::span<const std::string> args);
// Dispatches every deep link among `args`; true when one was handled.
bool handle_deep_link(shell::App& app, std::span<const std::string> args, const StartupHooks& hooks);

}  // namespace tavrel_lib::setup
