#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "keyhook/hook.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/xdg_entries.h"
#include "tavrel_lib/capture/focus_restore.h"
#include "tavrel_lib/commands/analytics_plugin.h"
#include "tavrel_lib/commands/clipboard_commands.h"
#include "tavrel_lib/commands/window_commands.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/deep_link/deep_link.h"
#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/hotkey/key_names.h"
#include "tavrel_lib/hotkey/snippet_hotkeys.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/logs/panic.h"
#include "tavrel_lib/plugin/plugin_protocol.h"
#include "tavrel_lib/plugin/plugin_window.h"
#include "tavrel_lib/setup/setup.h"
#include "tavrel_lib/sync/cloud_account.h"
#include "tavrel_lib/temp_cleanup/temp_cleanup.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tavrel_lib/tray/tray_icon.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tavrel_lib/voice/voice_input.h"
#include "tavrel_lib/windows/main_window.h"
#include "tavrel_lib/windows/search_window.h"
#include "tavrel_lib/windows/settings_window.h"
#include "trigger_follower.h"
#include "tvl_db/database.h"

namespace tavrel_lib::setup {
namespace {

// Setting the recording up takes milliseconds; a loaded machine may take
// seconds. Past that, the hot keys work all the same.
constexpr std::chrono::milliseconds kListenerSetUpLimit{3000};

shell::Autostart login_item() { return shell::program_login_item(context::app_identity()); }

// The engine over the desktop parts start-up chose, and voice input beside
// it; without them (a program that chose none) there is no expansion.
void attach_engine(shell::App& app, commands::DbState db) {
  const auto platform = app.state<keyboard::EnginePlatform>();
  if (!platform) {
    orvane_utils::log::error("tavrel_lib::setup", "[Setup] no desktop parts for the expansion engine");
    return;
  }
  auto engine = std::make_shared<keyboard::Engine>(app, std::move(db), **platform);
  app.manage(engine);
  // The trigger list is built ahead for the keys' matching and for inline
  // search, the first key's first (later rebuilds are, by the store's hook).
  prepare_ahead(app);
  app.manage(std::make_shared<voice::VoiceInput>(std::move(engine)));
}

// What the tray reaches of the parts built so far; the captures, the
// recorder, the sync lanes and the plug-in back ends fill their slots when
// they land.
void fill_tray_slots(shell::App& app) {
  auto slots = tray::slots_of(app);
  if (!slots->menu_accelerator) slots->menu_accelerator = hotkey::menu::convert_hotkey_to_menu_accelerator;
  if (!slots->show_main_window) slots->show_main_window = windows::show_main_window;
  if (!slots->show_settings_window) slots->show_settings_window = commands::show_settings_window;
  if (!slots->show_search_window) {
    slots->show_search_window = [](shell::App& a) { windows::search::show_search_window_with_payload(a, {}); };
  }
  if (!slots->show_clipboard_window) {
    slots->show_clipboard_window = [](shell::App& a) { commands::show_clipboard_window(a); };
  }
  // The capture service manages the focus record at its start, after the
  // tray is up: looked up when the menu is used.
  if (!slots->snapshot_capture_focus_now) {
    slots->snapshot_capture_focus_now = [&app] {
      if (const auto focus = app.state<capture::session::CaptureFocus>()) (*focus)->snapshot_capture_focus_now();
    };
  }
  if (!slots->save_last_window_pid) {
    slots->save_last_window_pid = [&app] {
      if (const auto engine = app.state<keyboard::Engine>()) (*engine)->focus().save_last_window_pid();
    };
  }
}

// The sign-in in progress, one per application; the first caller makes it.
std::shared_ptr<deep_link::DeviceLogin> device_login(shell::App& app) {
  if (auto login = app.state<deep_link::DeviceLogin>()) return *login;
  app.manage(std::make_shared<deep_link::DeviceLogin>());
  return *app.state<deep_link::DeviceLogin>();
}

// A sign-in link's token, handed to the cloud account that started the
// sign-in. Without it (its service did not start) no code was pending, so
// no link reaches here; the token is never logged.
void apply_device_login(shell::App& app, std::string token) {
  const auto account = app.state<sync::CloudAccount>();
  if (!account) {
    orvane_utils::log::error("tavrel_lib::commands::cloud", "[TVLCloud] no cloud account to apply the login token");
    return;
  }
  const auto settings = app.state<tvl_db::Settings>();
  (*account)->apply_device_login(settings ? *settings : nullptr, token);
}

// What the links' routes do in this program.
deep_link::DeepLinkActions deep_link_actions(shell::App& app) {
  return {.show_settings_window = windows::settings::show_settings_window,
          .show_main_window = windows::show_main_window,
          .show_search_window = windows::search::show_search_window_with_payload,
          .clipboard_files = [&app]() -> std::optional<std::vector<std::string>> {
            const auto engine = app.state<keyboard::Engine>();
            if (!engine) return std::nullopt;
            return (*engine)->clipboard().get_file_paths();
          },
          .login = device_login(app),
          .apply_device_login = apply_device_login};
}

// What the application hot keys reach beyond the hot-key library. The
// capture and recording slots stay empty until those parts are wired in;
// a press of their keys then logs that they are not available yet.
hotkey::HotkeyActions hotkey_actions(shell::App& owner) {
  hotkey::HotkeyActions actions;
  actions.show_clipboard_window = [](shell::App& app) { commands::show_clipboard_window(app); };
  actions.snapshot_capture_focus = [&owner] {
    if (const auto focus = owner.state<capture::session::CaptureFocus>()) (*focus)->snapshot_capture_focus_now();
  };
  actions.toggle_search_window = [](shell::App& app) {
    const auto engine = app.state<keyboard::Engine>();
    if (!engine) {
      windows::search::toggle_search_window(app, nullptr, {});
      return;
    }
    const std::shared_ptr<keyboard::Engine> running = *engine;
    windows::search::toggle_search_window(app, &running->focus(), [running] { return running->clipboard().get_file_paths(); });
  };
  return actions;
}

}  // namespace

StartupHooks StartupHooks::defaults() {
  StartupHooks h;
  h.install_panic_hook = [](const std::string& log_dir) { logs::setup_panic_hook(log_dir); };
  h.attach_expansion_engine = attach_engine;
  h.accessibility_trusted = [](shell::App& app) {
    const auto engine = app.state<keyboard::Engine>();
    return engine && (*engine)->accessibility_enabled();
  };
  h.start_keyboard_listener = [](shell::App& app) {
    if (auto engine = app.state<keyboard::Engine>()) (*engine)->start_listener();
  };
  h.create_tray = [](shell::App& app) {
    fill_tray_slots(app);
    return tray::menu::create_tray(app, tray::program_icon_folder());
  };
  h.init_hotkeys = [](shell::App& app, const tvl_models::Config& config) {
    hotkey::provide_hotkey_actions(app, hotkey_actions(app));
    // A hot key the person presses the moment it works starts what it
    // starts from that press (the search key's hold of the keys after it):
    // the listener sees it only once the recording is live.
    if (auto engine = app.state<keyboard::Engine>();
        engine && (*engine)->listener_running() && !(*engine)->await_listener(kListenerSetUpLimit)) {
      orvane_utils::log::warn("tavrel_lib::setup",
                              "[Setup] the keyboard listener is not live after {} ms; registering the hot keys all the same",
                              kListenerSetUpLimit.count());
    }
    hotkey::init_hotkeys(app, config);
  };
  h.autostart_is_enabled = []() -> std::expected<bool, std::string> { return login_item().is_enabled(); };
  h.set_autostart = [](bool enable) {
    const auto item = login_item();
    auto done = enable ? item.enable() : item.disable();
    if (!done) orvane_utils::log::warn("tavrel_lib::setup", "[Setup] login item: {}", done.error().text());
  };
  h.apply_inline_search_settings = [](shell::App& app, const tvl_models::Config& c) {
    const auto engine = app.state<keyboard::Engine>();
    if (!engine) return;
    (*engine)->set_inline_search_enabled(c.enable_inline_search);
    (*engine)->set_inline_search_position(c.inline_search_position);
    (*engine)->set_inline_search_caret_bounds(c.inline_search_caret_max_width, c.inline_search_caret_max_height);
    (*engine)->set_inline_search_prefix(c.inline_search_prefix);
  };
  h.refresh_snippet_hotkeys = hotkey::refresh_snippet_hotkeys;
  h.attach_main_window_events = windows::attach_main_window_events;
  h.attach_plugin_window_events = plugin::attach_plugin_window_events;
  h.dispatch_deep_link = [](shell::App& app, const std::string& url) {
    return deep_link::handle_deep_link(app, url, deep_link_actions(app));
  };
  h.preheat_search_window = [](shell::App& app) {
    if (auto built = windows::search::ensure_search_window(app); !built) {
      orvane_utils::log::warn("tavrel_lib::setup", "[Window] ensure_search_window failed: {}", built.error());
    }
  };
  h.install_settings_shortcut_monitor = windows::settings::install_settings_shortcut_monitor;
  h.handle_plugin_protocol_request = plugin::serve_plugin_request;
  h.dispatch_tray_menu_event = tray::handler::handle_tray_menu_event;
  h.track_app_started = [](shell::App& app) { return commands::track_app_event(app, "app_started"); };
  h.migrate_clipboard_hashes = [](commands::DbState db) -> std::expected<std::uint32_t, std::string> {
    auto migrated = db->migrate_clipboard_hashes();
    if (!migrated) return std::unexpected(migrated.error().text());
    return *migrated;
  };
  h.cleanup_clipboard_history =
      [](commands::DbState db) -> std::optional<std::expected<std::uint32_t, std::string>> {
    const auto limits = db->get_clipboard_config();
    if (!limits || (limits->max_count == 0 && limits->duration == 0)) return std::nullopt;
    auto removed = db->cleanup_clipboard_history(limits->max_count, limits->duration);
    if (!removed) return std::unexpected(removed.error().text());
    return *removed;
  };
  h.rebuild_clipboard_index = [](commands::DbState db) -> std::expected<std::uint32_t, std::string> {
    auto indexed = db->rebuild_clipboard_index();
    if (!indexed) return std::unexpected(indexed.error().text());
    return *indexed;
  };
  h.run_startup_cleanup = [] { temp_cleanup::run_startup_cleanup(); };
  return h;
}

void register_plugin_scheme(shell::App& app, const StartupHooks& hooks) {
  app.register_scheme("tavrel-plugin", [&app, serve = hooks.handle_plugin_protocol_request](
                                           const shell::SchemeRequest& request) {
    return serve(app, request.path, request.query);
  });
}

}  // namespace tavrel_lib::setup
