#include "tavrel_lib/windows/main_window.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/windows/panels.h"
#include "tavrel_lib/windows/settings_window.h"

namespace tavrel_lib::window {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::window";

void consume_hidden(shell::App& app) {
  if (auto flag = app.state<MainWindowWasHidden>()) {
    (void)(*flag)->consume();
    return;
  }
  orvane_utils::log::debug(kTarget,
                           "[Window] main window back before start-up registered its sync");
}

}  // namespace

bool MainWindowWasHidden::consume() {
  if (!hidden_.exchange(false)) return false;
  orvane_utils::log::info(kTarget, "[Window] Main window back after a hide");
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
      // The window is hidden, not closed: it comes back as it was.
      if (auto flag = app.state<MainWindowWasHidden>()) (*flag)->set();
      auto main = app.window(kMainLabel);
      if (!main) return;
      (*main)->hide();
      auto settings = app.window(settings::kSettingsLabel);
      if (settings && (*settings)->is_visible()) return;
      panels::set_activation_policy_accessory();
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

}  // namespace tavrel_lib::window
