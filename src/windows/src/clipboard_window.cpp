#include "tavrel_lib/windows/clipboard_window.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/panels.h"
#include "tavrel_lib/windows/placement.h"

namespace tavrel_lib::windows::clipboard {
namespace {

constexpr std::string_view kClipboardWindowTarget = "tavrel_lib::window::clipboard";

void on_clipboard_window_event(shell::App& app, shell::WindowEvent event) {
  switch (event) {
    case shell::WindowEvent::CloseRequested:
      // The window and its page stay for the next show.
      if (auto window = app.window(kClipboardLabel)) (*window)->hide();
      break;
    case shell::WindowEvent::Focused:
      app.emit_to(kClipboardLabel, "window-focused", "null");
      break;
    case shell::WindowEvent::Blurred:
      break;
  }
}

void on_main(shell::App& app, std::function<void()> step) {
  if (app.on_main_thread()) {
    step();
  } else {
    app.run_on_main_thread(std::move(step));
  }
}

}  // namespace

shell::WindowConfig clipboard_window_config(bool always_on_top) {
  return shell::WindowConfig{.label = std::string(kClipboardLabel),
                             .title = "Clipboard History",
                             .url = "index.html#/clipboard",
                             .width = kClipboardWidth,
                             .height = kClipboardHeight,
                             .min_width = 320,
                             .min_height = 400,
                             .visible = false,
                             .center = true,
                             .resizable = true,
                             .decorations = true,
                             .always_on_top = always_on_top,
                             .transparent = false};
}

std::expected<std::shared_ptr<shell::Window>, std::string> ensure_clipboard_window(
    shell::App& app, bool always_on_top) {
  // Two shows racing (hot key and tray) must not both build the window.
  static std::mutex creation;
  std::lock_guard lock(creation);
  if (auto existing = app.window(kClipboardLabel)) return *existing;
  orvane_utils::log::info(kClipboardWindowTarget, "[Window] Creating clipboard window (lazy)");
  auto made = app.create_window(clipboard_window_config(always_on_top));
  if (!made) return std::unexpected("Failed to build clipboard window: " + made.error().text());
  // Queued before any show, which therefore finds the panel made.
  on_main(app, [&app] { windows::panels::convert_clipboard_window_to_panel(app); });
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    if (label == kClipboardLabel) on_clipboard_window_event(app, event);
  });
  orvane_utils::log::info(kClipboardWindowTarget, "[Window] Clipboard window created successfully");
  return *made;
}

void place_clipboard_window(shell::App& app, const std::shared_ptr<shell::Window>& window,
                            std::string_view position) {
  if (position == "center") {
    const auto size = window->geometry();
    const bool known = size.width > 0 && size.height > 0;
    windows::place_window_centered_on_current_monitor(app, window, false,
                                                     known ? size.width : kClipboardWidth,
                                                     known ? size.height : kClipboardHeight);
  } else if (position == "cursor") {
    const auto cursor = app.backend().cursor_position();
    const double scale = std::max(window->scale_factor(), 1);
    // The top-left corner at the pointer, moved only as far as it takes to
    // keep the whole panel on the display: near an edge it would open partly
    // off screen, out of reach.
    windows::set_window_position(app, window, false, cursor.x / scale, cursor.y / scale);
  }
}

void show_clipboard_window(shell::App& app, focus::WindowFocus* focus, std::string_view position,
                           bool always_on_top) {
  auto window = ensure_clipboard_window(app, always_on_top);
  if (!window) {
    orvane_utils::log::error(kClipboardWindowTarget, "[Clipboard] Failed to ensure clipboard window: {}",
                             window.error());
    return;
  }
  orvane_utils::log::debug(kClipboardWindowTarget, "[Clipboard] Bringing clipboard window to front");
  // The program's own windows are never recorded, so opening the panel from
  // another panel keeps the application the user worked in.
  if (focus != nullptr) focus->save_last_window_pid();
  // Shown first, then moved: a window hidden after an earlier show is not
  // moved by the desktop until it is on screen again.
  bring_clipboard_window_forward(app, always_on_top);
  place_clipboard_window(app, *window, position);
}

bool clipboard_window_shown(shell::App& app) {
  const auto window = app.window(kClipboardLabel);
  return window && (*window)->is_visible();
}

void put_away_clipboard_window(shell::App& app, focus::WindowFocus* focus) {
  if (app.window(kClipboardLabel)) (void)app.hide_window(kClipboardLabel);
  // A hidden panel leaves the keys to whatever the window manager picks
  // next; the person goes on typing where they were.
  if (focus != nullptr) focus->restore_last_window(focus->get_last_window_pid());
}

void bring_clipboard_window_forward(shell::App& app, bool always_on_top) {
  on_main(app,
          [&app, always_on_top] { windows::panels::bring_clipboard_panel_to_front(app, always_on_top); });
  // The page hears it on every show, also when the panel had the focus.
  app.emit_to(kClipboardLabel, "window-focused", "null");
}

}  // namespace tavrel_lib::windows::clipboard
