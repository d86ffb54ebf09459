#pragma once

// The fill-in window: the form a snippet with fields asks the user to fill
// in. It is made on the first request that needs it and kept for the life
// of the process; each request is handed to its page by event.
//
// A window that was only just made has no page listening yet: its request
// waits in one slot until the page reports ready. Safe from any thread.

#include <expected>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fillin_core/types.h"
#include "shell/window.h"

namespace shell {
class App;
}

namespace tavrel_lib::windows::fillin {

inline constexpr std::string_view kFillInLabel = "fillin";
inline constexpr int kFillInWidth = 580;
inline constexpr int kFillInHeight = 520;

enum class Ensured { Existed, Created };

// Makes the window labelled "fillin" unless it exists; it is not shown here.
// The error is the failure text for the log.
std::expected<Ensured, std::string> ensure_fillin_window(shell::App& app);

// Shows the window and gives it the keyboard (a form on this desktop needs
// the focus to be typed in): as a panel when it was made one, else, with a
// warning, as a plain window. Posted to the main thread; nothing when the
// window does not exist.
void show_fillin_panel(shell::App& app);

// What the window does with its events: a close request hides it (the
// window and its page stay for the next request).
void on_fillin_window_event(shell::App& app, shell::WindowEvent event);

// Where the window goes when placed at the pointer: 20 units right of and
// below `pointer`, kept inside the monitor that holds that point. All in
// logical units; `monitors` in device pixels with `scale` the window's
// scale factor. Nothing when the window should be centred instead.
struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
Point position_near_pointer(Point pointer, const std::vector<shell::MonitorInfo>& monitors, int scale);

// Places the window for the `fillinWindowPosition` setting: exactly
// "cursor" puts it near the pointer, anything else centres it on the
// display under the pointer.
void place_fillin_window(shell::App& app, shell::Window& window, std::string_view position);

// The event a request goes out as.
std::string_view request_event(bool copy_only);

// The requests waiting for a page that is not listening yet. A request is
// never sent into a page that has not said it listens, nor dropped when it
// cannot be sent: it waits here, in order, until the page reports ready.
class ParkedRequest {
 public:
  // The window was just made: its page listens only once it reports ready.
  void page_loading();
  void park(fillin_core::FillInRequest request, bool copy_only);
  // Emits `request` to the whole application when the page listens, else
  // parks it. True when it was emitted.
  bool deliver(shell::App& app, fillin_core::FillInRequest request, bool copy_only);
  // The page reports ready: emits the parked requests, oldest first. False
  // when there was none, or when the window is gone (they then wait for
  // the next window's page).
  bool emit_pending(shell::App& app);

 private:
  std::mutex mutex_;
  bool page_ready_ = true;  // until a window is made here, its page is taken to listen
  std::deque<std::pair<fillin_core::FillInRequest, bool>> waiting_;
};

}  // namespace tavrel_lib::windows::fillin
