#include "tavrel_lib/tray/tray_handler.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "app_paths_core/paths.h"
#include "tavrel_lib/logs/log_folder.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "shell/opener.h"
#include "tavrel_lib/app_reset/app_reset.h"
#include "tavrel_lib/keyboard/expansion_switch.h"
#include "tavrel_lib/tray/tray_capture.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tvl_db/clipboard_history.h"
#include "tvl_db/settings.h"
#include "tvl_models/config.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::tray::handler {
namespace {

constexpr std::string_view kTrayHandlerTarget = "tavrel_lib::tray::handler";

// The parts of the store the tray's items read and write; null before the
// store is open.
std::shared_ptr<tvl_db::Settings> tray_settings_of(shell::App& app) {
  auto settings = app.state<tvl_db::Settings>();
  return settings ? *settings : nullptr;
}

std::shared_ptr<tvl_db::ClipboardHistory> tray_history_of(shell::App& app) {
  auto history = app.state<tvl_db::ClipboardHistory>();
  return history ? *history : nullptr;
}

// An item whose owner this build lacks: logged, and said to the user, who
// clicked for something to happen.
void not_available(shell::App& app, std::string_view action, const std::string& said) {
  orvane_utils::log::info(kTrayHandlerTarget, "[Tray] {} not available yet", action);
  tell_user(app, said);
}

// Runs a window slot, or says it has no owner yet.
void open_window(shell::App& app, const std::function<void(shell::App&)>& slot, std::string_view action) {
  if (slot) {
    slot(app);
  } else {
    not_available(app, action, get_unavailable_texts(app).other);
  }
}

void quit(shell::App& app) {
  const auto slots = tray::slots_of(app);
  if (slots->stop_plugin_backends) slots->stop_plugin_backends();
  app.exit(0);
}

void restart(shell::App& app) {
  orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Restarting application...");
  const auto slots = tray::slots_of(app);
  // The back ends are children of this process: a new start would find
  // their ports taken.
  if (slots->stop_plugin_backends) slots->stop_plugin_backends();
  if (slots->restart) {
    slots->restart(app);
  } else {
    app_reset::request_restart(app);
  }
}

void open_address(shell::App& app, std::string_view log_line, const std::string& url,
                  std::string UnavailableTexts::*missing) {
  orvane_utils::log::info(kTrayHandlerTarget, "{}", log_line);
  if (url.empty()) {
    not_available(app, log_line, get_unavailable_texts(app).*missing);
    return;
  }
  open_path(app, url);
}

// Clearing the history cannot be undone, so the user confirms it first; the
// dialog waits for the answer, which the main loop must not.
void clear_clipboard(shell::App& app) {
  auto history = tray_history_of(app);
  if (!history) return;
  const auto texts = get_tray_texts(app);
  app.runtime().spawn([&app, history, title = texts.clear_clipboard, question = get_confirm_texts(app).clear_clipboard] {
    if (!app.dialogs().confirm(title, question)) {
      orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Clearing clipboard history cancelled");
      return;
    }
    orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Clearing clipboard history");
    (void)history->clear_clipboard_history();
  });
}

void pause_clipboard(shell::App& app) {
  auto history = tray_history_of(app);
  if (!history) return;
  auto config = history->get_clipboard_config();
  if (!config) return;
  const bool was = config->enabled;
  config->enabled = !was;
  if (auto saved = history->set_clipboard_config(*config); !saved) {
    orvane_utils::log::error(kTrayHandlerTarget, "[Tray] Failed to save clipboard config: {}", saved.error().text());
    return;
  }
  orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Clipboard listening {}", was ? "paused" : "resumed");
  app.emit("clipboard-config-changed", config->enabled ? "true" : "false");
}

// The tray's check items. Text expansion is switched as everywhere else,
// which tells the pages and the menu's own tick.
void toggle(shell::App& app, bool tvl_models::Config::*field) {
  auto settings = tray_settings_of(app);
  if (!settings) return;
  (void)settings->update_config([field](tvl_models::Config& c) { c.*field = !(c.*field); });
}

void toggle_text_expansion(shell::App& app) {
  auto settings = tray_settings_of(app);
  if (!settings) return;
  if (auto now = keyboard::switch_text_expansion(app, *settings, std::nullopt); !now) {
    orvane_utils::log::error(kTrayHandlerTarget, "[Tray] Failed to switch text expansion: {}", now.error());
  }
}

void open_folder(shell::App& app, std::string_view what, const std::optional<std::filesystem::path>& dir) {
  if (!dir) return;
  orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Opening {} directory: {}", what,
                          nlohmann::json(dir->string()).dump());
  open_path(app, dir->string());
}

void export_logs(shell::App& app) {
  orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Requesting diagnostic log export...");
  app.emit("tray:export-logs", "null");
}

using Action = void (*)(shell::App&);

struct Route {
  std::string_view id;
  Action action;
};

const std::array<Route, 33>& routes() {
  static const std::array<Route, 33> table = {{
      {"quit", quit},
      {"restart", restart},
      {"website", [](shell::App& a) {
         open_address(a, "[Tray] Opening official website", tray::slots_of(a)->website_url, &UnavailableTexts::website);
       }},
      {"feedback", [](shell::App& a) {
         open_address(a, "[Tray] Opening feedback page", tray::slots_of(a)->feedback_url, &UnavailableTexts::feedback);
       }},
      {"show_main", [](shell::App& a) {
         orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Opening main window");
         open_window(a, tray::slots_of(a)->show_main_window, "main window");
       }},
      {"show_search", [](shell::App& a) {
         orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Opening search window");
         open_window(a, tray::slots_of(a)->show_search_window, "search window");
       }},
      {"preferences", [](shell::App& a) {
         orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Opening preferences window");
         a.runtime().spawn([&a] { open_window(a, tray::slots_of(a)->show_settings_window, "preferences window"); });
       }},
      {"show_clipboard", [](shell::App& a) {
         orvane_utils::log::info(kTrayHandlerTarget, "[Tray] Opening clipboard history window");
         a.runtime().spawn([&a] { open_window(a, tray::slots_of(a)->show_clipboard_window, "clipboard window"); });
       }},
      {"clear_clipboard", clear_clipboard},
      {"pause_clipboard", pause_clipboard},
      {"enable_shortcut", toggle_text_expansion},
      {"start_minimize", [](shell::App& a) { toggle(a, &tvl_models::Config::minimize); }},
      {"open_log_dir", [](shell::App& a) { open_folder(a, "log", logs::log_dir()); }},
      {"open_data_dir", [](shell::App& a) {
         open_folder(a, "data", app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{}));
       }},
      {"export_logs", export_logs},
      {"sync_push", [](shell::App& a) { handle_sync(a, tray::SyncDirection::Push); }},
      {"sync_pull", [](shell::App& a) { handle_sync(a, tray::SyncDirection::Pull); }},
      {"sync_full", [](shell::App& a) { handle_sync(a, tray::SyncDirection::Full); }},
      {"check_update", [](shell::App& a) { (void)handle_update(a, false); }},
      {"install_update", [](shell::App& a) { (void)handle_update(a, true); }},
      {"screenshot_region", [](shell::App& a) { capture::start_overlay(a, capture::Overlay::Region); }},
      {"screenshot_window", [](shell::App& a) { capture::start_overlay(a, capture::Overlay::Window); }},
      {"screenshot_scroll", [](shell::App& a) { capture::start_overlay(a, capture::Overlay::Scroll); }},
      {"screenshot_fullscreen", capture::handle_screenshot_fullscreen},
      {"screenshot_gif", capture::handle_gif_recording_start},
      {"recording_start", capture::handle_gif_recording_start},
      {"screenshot_delay", capture::handle_screenshot_delay},
      {"screenshot_open_editor", [](shell::App& a) { capture::open_empty_editor(a, false); }},
      {"recording_open_editor", [](shell::App& a) { capture::open_empty_editor(a, true); }},
      {"screenshot_open_quick_save_dir", [](shell::App& a) { capture::handle_open_save_dir(a, true); }},
      {"screenshot_open_auto_save_dir", [](shell::App& a) { capture::handle_open_save_dir(a, false); }},
      {"recording_stop", [](shell::App& a) { a.emit_to("capture", "tray-recording-stop", "null"); }},
      {"recording_cancel", [](shell::App& a) { a.emit_to("capture", "tray-recording-cancel", "null"); }},
  }};
  return table;
}

}  // namespace

void handle_tray_menu_event(shell::App& app, std::string_view id) {
  if (id == "recording_toggle_pause") {
    app.emit_to("capture", "tray-recording-toggle-pause", "null");
    return;
  }
  for (const auto& route : routes()) {
    if (route.id == id) {
      route.action(app);
      return;
    }
  }
}

TrayTexts get_tray_texts(shell::App& app) {
  auto settings = tray_settings_of(app);
  if (!settings) return i18n::get_i18n_texts("");
  auto config = settings->get_config();
  if (!config) return i18n::get_i18n_texts("");
  auto texts = i18n::get_i18n_texts(config->language);
  i18n::apply_sync_lane_labels(texts, config->language, tvl_sync::backend::select_sync_lane(*config));
  return texts;
}

ConfirmTexts get_confirm_texts(shell::App& app) {
  std::string language;
  if (auto settings = tray_settings_of(app)) {
    if (auto config = settings->get_config()) language = config->language;
  }
  return i18n::get_confirm_texts(language);
}

UnavailableTexts get_unavailable_texts(shell::App& app) {
  std::string language;
  if (auto settings = tray_settings_of(app)) {
    if (auto config = settings->get_config()) language = config->language;
  }
  return i18n::get_unavailable_texts(language);
}

void show_notification(shell::App& app, const std::string& body) { show_titled_notification(app, "Tavrel", body); }

void tell_user(shell::App& app, const std::string& body) {
  if (app.notifier().notify({"Tavrel", body, ""})) return;
  app.dialogs().notice("Tavrel", body);
}

void show_titled_notification(shell::App& app, const std::string& title, const std::string& body) {
  (void)app.notifier().notify({title, body, ""});
}

void open_path(shell::App& app, std::string path) {
  // The opener waits for xdg-open, which may take a while to find the
  // application: never on the main loop.
  (void)app.runtime().spawn_blocking([path = std::move(path)] { (void)shell::open_with_default_application(path); });
}

}  // namespace tavrel_lib::tray::handler
