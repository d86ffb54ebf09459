#include "tavrel_lib/windows/main_window.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/windows/panels.h"
#include "tavrel_lib/windows/settings_window.h"
#include "tvl_db/database.h"

namespace tavrel_lib::windows {
namespace {

constexpr std::string_view kMainWindowTarget = "tavrel_lib::window";

void consume_hidden(shell::App& app) {
  if (auto flag = app.state<MainWindowWasHidden>()) {
    (void)(*flag)->consume();
    return;
  }
  orvane_utils::log::debug(kMainWindowTarget,
                           "[Window] main window back before start-up registered its sync");
}

}  // namespace

bool keeps_running_in_tray(shell::App& app) {
  const auto db = app.state<tvl_db::Database>();
  if (!db || !*db) return true;
  const auto config = (*db)->config_snapshot();
  return !config || (*config)->minimize;
}

bool MainWindowWasHidden::consume() {
  if (!hidden_.exchange(false)) return false;
  orvane_utils::log::info(kMainWindowTarget, "[Window] Main window back after a hide");
  if (request_sync_) request_sync_(kMainOpenSyncSource);
  return true;
}

void show_main_window(shell::App& app) {
  if (auto main = app.window(kMainLabel)) {
    (*main)->show();
    (*main)->set_focus();
  }
  consume_hidden(app);
}

void on_main_window_event(shell::App& app, shell::WindowEvent event) {
  switch (event) {
    case shell::WindowEvent::CloseRequested: {
      auto main = app.window(kMainLabel);
      if (!main) return;
      auto settings = app.window(windows::settings::kSettingsLabel);
      const bool settings_open = settings && (*settings)->is_visible();
      // Closing the last window the person works in ends the program unless
      // they asked for it to keep running in the tray.
      if (!settings_open && !keeps_running_in_tray(app)) {
        orvane_utils::log::info(
            kMainWindowTarget,
            "[Window] Main window closed: quitting (not kept running in the tray)");
        app.exit(0);
        return;
      }
      // The window is hidden, not closed: it comes back as it was.
      if (auto flag = app.state<MainWindowWasHidden>()) (*flag)->set();
      (*main)->hide();
      if (settings_open) return;
      windows::panels::set_activation_policy_accessory();
      return;
    }
    case shell::WindowEvent::Focused:
      consume_hidden(app);
      return;
    case shell::WindowEvent::Blurred:
      return;
  }
}

void attach_main_window_events(shell::App& app) {
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    if (label == kMainLabel) on_main_window_event(app, event);
  });
}

}  // namespace tavrel_lib::windows
