#pragma once

// Which application has the focus, and giving it back. Before one of the
// program's panels (fill-in, inline search) takes the keyboard, the
// application the user was typing in is recorded; answering or closing the
// panel brings that application to the front again, so that the result
// lands where the user was.
//
// Each expansion engine keeps its own record over its own workspace, so
// two engines in one process never see each other's application.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace desktop {
class Workspace;
}

namespace tavrel_lib {

namespace search {

// The application to give the keyboard back to, over one workspace. Safe
// from any thread.
class WindowFocus {
 public:
  // `workspace` must outlive the record.
  explicit WindowFocus(desktop::Workspace& workspace) : workspace_(workspace) {}
  WindowFocus(const WindowFocus&) = delete;
  WindowFocus& operator=(const WindowFocus&) = delete;

  // The workspace asked.
  desktop::Workspace& workspace() const { return workspace_; }

  // Records the foreground application's process id, unless the foreground
  // is one of the program's own windows or cannot be read (then the earlier
  // record stays).
  void save_last_window_pid();
  // The recorded process id; 0 when none.
  std::int32_t get_last_window_pid() const;
  // Forgets the record (tests, and a program reset).
  void clear_last_window_pid();

  // Brings the application `pid` to the front; 0 only logs.
  void restore_last_window(std::int32_t pid);

  // Polls every 20 ms until `pid` has the focus; false when `limit` passed
  // first (and at once for 0).
  bool wait_for_window_focus(std::int32_t pid, std::chrono::milliseconds limit) const;

  // `restore_last_window` with the recorded id, then `wait_for_window_focus`;
  // false at once when nothing is recorded.
  bool restore_last_window_and_wait(std::chrono::milliseconds limit);

 private:
  desktop::Workspace& workspace_;
  std::atomic<std::int32_t> last_pid_{0};
};

}  // namespace search

namespace x_win_wrapper {

// Whether `workspace`'s active window is the program's own: its process, or
// an application whose name says so. False when it cannot be read.
bool is_self_focused(desktop::Workspace& workspace);

}  // namespace x_win_wrapper

namespace active {

// Whether `workspace`'s foreground application is one of `apps`, tried in
// order. An entry names it when it is not empty and: the executable's path
// contains it or it contains the whole path; the path's ".app" bundle
// folder contains it or lies within it; it equals the application's name or
// its process name, ignoring ASCII case. False for an empty list and when
// no application is in front.
bool active_app_matches(desktop::Workspace& workspace, std::span<const std::string> apps);

}  // namespace active
}  // namespace tavrel_lib
