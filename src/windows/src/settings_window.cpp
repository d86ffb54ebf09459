#include "tavrel_lib/windows/settings_window.h"

#include <algorithm>
#include <mutex>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/windows/main_window.h"
#include "tavrel_lib/windows/placement.h"

namespace tavrel_lib::windows::settings {
namespace {

constexpr std::string_view kSettingsWindowTarget = "tavrel_lib::window::settings";

bool contains(const windows::Rect& r, windows::Position p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

// Marks an application whose key presses already go through the monitor.
struct ShortcutMonitor {};

}  // namespace

shell::WindowConfig settings_window_config() {
  return shell::WindowConfig{.label = std::string(kSettingsLabel),
                             .title = "Settings",
                             .url = "index.html#/settings",
                             .width = 850,
                             .height = 750,
                             .min_width = 600,
                             .min_height = 550,
                             .visible = false,
                             .center = true,
                             .resizable = true,
                             .decorations = true,
                             .transparent = false};
}

std::expected<std::shared_ptr<shell::Window>, std::string> build_settings_window(shell::App& app) {
  auto made = app.create_window(settings_window_config());
  if (!made) return std::unexpected("Failed to build settings window: " + made.error().text());
  return *made;
}

void show_settings_window(shell::App& app) {
  {
    // Two openers racing must not both make the window.
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (!app.window(kSettingsLabel)) {
      orvane_utils::log::info(kSettingsWindowTarget, "[Window] Creating settings window (lazy)");
      auto built = build_settings_window(app);
      if (!built) {
        orvane_utils::log::error(kSettingsWindowTarget, "[Window] Failed to ensure settings window: {}",
                                 built.error());
        return;
      }
      app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
        if (label == kSettingsLabel && event == shell::WindowEvent::CloseRequested)
          on_settings_window_close(app);
      });
      orvane_utils::log::info(kSettingsWindowTarget, "[Window] Settings window created successfully");
    }
  }
  auto window = app.window(kSettingsLabel);
  if (!window) return;
  // A window the user can see stays where they put it.
  if (!(*window)->is_visible()) center_on_main_window_monitor(app, **window);
  orvane_utils::log::info(kSettingsWindowTarget, "[Window] Showing settings window");
  (*window)->show();
  (*window)->set_focus();
}

void center_on_main_window_monitor(shell::App& app, shell::Window& settings) {
  auto main = app.window(windows::kMainLabel);
  if (!main) return;
  const auto at = (*main)->geometry();
  const windows::Position centre{at.x + at.width / 2.0, at.y + at.height / 2.0};
  const auto displays = windows::displays_in_points(app.backend().monitors());
  const auto display =
      std::ranges::find_if(displays, [&](const auto& d) { return contains(d.bounds, centre); });
  if (display == displays.end()) return;
  const auto size = settings.geometry();
  const auto& b = display->bounds;
  const windows::Position centred{
      static_cast<double>(static_cast<int>(b.x + (b.width - size.width) / 2)),
      static_cast<double>(static_cast<int>(b.y + (b.height - size.height) / 2))};
  const auto placed =
      windows::keep_in_work_area(centred, size.width, size.height, display->work_area);
  settings.set_position(static_cast<int>(placed.x), static_cast<int>(placed.y));
}

void on_settings_window_close(shell::App& app) {
  if (auto window = app.window(kSettingsLabel)) (*window)->hide();
  // The last window the person works in closed: as with the main window,
  // the program ends unless it was asked to keep running in the tray.
  auto main = app.window(windows::kMainLabel);
  if (main && !(*main)->is_visible() && !windows::keeps_running_in_tray(app)) {
    orvane_utils::log::info(kSettingsWindowTarget,
                            "[Window] Settings closed, main window hidden: quitting (not kept running in the tray)");
    app.exit(0);
  }
}

bool is_settings_shortcut(const shell::PressedKey& key) {
  return !key.repeat && key.key == "comma" && key.control && !key.shift && !key.alt && !key.super;
}

void install_settings_shortcut_monitor(shell::App& app) {
  if (!app.on_main_thread()) {
    orvane_utils::log::error(kSettingsWindowTarget, "[Window] skip Ctrl+, monitor: not on main thread");
    return;
  }
  if (!app.manage(std::make_shared<ShortcutMonitor>())) return;  // already installed
  app.on_key_press([&app](std::string_view, const shell::PressedKey& key) {
    if (!is_settings_shortcut(key)) return false;
    orvane_utils::log::info(kSettingsWindowTarget, "[Window] Ctrl+, intercepted by local monitor");
    // Opening may wait for the main thread, which runs this handler.
    app.runtime().spawn([&app] { show_settings_window(app); });
    return true;
  });
  orvane_utils::log::info(kSettingsWindowTarget, "[Window] Ctrl+, local monitor installed");
}

}  // namespace tavrel_lib::windows::settings
