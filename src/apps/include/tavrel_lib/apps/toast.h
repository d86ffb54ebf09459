#pragma once

// The toast: a small window near the bottom of the display under the
// pointer that counts down a delayed screenshot or confirms a copy, and the
// one-record state its page reads and completes ("loading" from a show,
// "success" after `close_toast` or `finish_toast`).
//
// Thread safety: every member may be called from any thread; `show` waits
// while the main loop makes or moves the window, so it must not be called
// from a thread the main loop waits on.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/windows/placement.h"

namespace shell {
class App;
struct MonitorInfo;
struct WindowGeometry;
}  // namespace shell

namespace tavrel_lib::apps {

struct ToastState {
  std::string status;  // "loading" or "success"
  std::string action;
  friend bool operator==(const ToastState&, const ToastState&) = default;
};

// {"status":…,"action":…}, or null without a state.
std::string toast_state_json(const std::optional<ToastState>& state);

// A monitor's frame in points.
using MonitorFrame = windows::Rect;

inline constexpr MonitorFrame kDefaultToastFrame{0, 0, 1920, 1080};
inline constexpr int kToastWidth = 160;
inline constexpr int kToastHeight = 120;

// The frame, in points, of the first monitor that holds `pointer`; the
// pointer and the monitors in device pixels, compared as they are (a scaled
// monitor is never compared in points against a pointer in pixels). No
// monitors, or a pointer on none: `kDefaultToastFrame`.
MonitorFrame toast_frame(const shell::WindowGeometry& pointer,
                         const std::vector<shell::MonitorInfo>& monitors);

// Centred across the frame, its bottom edge 150 points above the frame's.
windows::Position toast_position(const MonitorFrame& frame);

// The page of the `show`th show of an action: "index.html#/toast?action="
// and the action percent-encoded, so that "&", "#" and spaces reach the
// page as given, then "&show=" and the number: a show into a window that
// is up already changes its fragment, so its page starts again.
std::string toast_page(std::string_view action, std::uint64_t show);

class Toast {
 public:
  explicit Toast(shell::App& app) : app_(app) {}

  // Puts the state to "loading" with `action` and shows the toast page for
  // it on the monitor under the pointer, in the one window labelled
  // "toast" (hidden and moved again when it is up already). The shell's
  // error text when the window cannot be made.
  std::expected<void, std::string> show(std::string_view action);
  // "success" for the current state, if there is one.
  void close_toast();
  void finish_toast();
  std::optional<ToastState> state() const;
  // Hides the toast window, if there is one.
  void hide_window();

 private:
  void succeed();

  shell::App& app_;
  // Shows one at a time, so that two never both make the window.
  std::mutex show_mutex_;
  mutable std::mutex mutex_;
  std::optional<ToastState> state_;
  std::uint64_t shows_ = 0;
};

}  // namespace tavrel_lib::apps
