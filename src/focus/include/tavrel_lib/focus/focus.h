#pragma once

// Which application has the focus, and giving it back. Before one of the
// program's panels (fill-in, inline search) takes the keyboard, the
// application the user was typing in is recorded; answering or closing the
// panel brings that application to the front again, so that the result
// lands where the user was.
//
// Each expansion engine keeps its own record over its own workspace, so
// two engines in one process never see each other's application.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane_utils/guarded.h"
#include "tavrel_lib/focus/active_app.h"
#include "tavrel_lib/focus/foreground_window.h"

namespace desktop {
class Workspace;
}

namespace tavrel_lib {

namespace focus {

// How another application is brought to the front from any thread: the
// activation is the main thread's work, so a caller elsewhere hands it over
// and waits a bounded time. Both members set, or neither (then the caller's
// own thread acts, as in tests without a main loop).
struct MainThread {
  std::function<bool()> on_main_thread;
  // Runs the task on the main thread; true when it finished within the
  // limit. A task that missed the limit may still run later.
  std::function<bool(std::function<void()> task, std::chrono::milliseconds limit)> run_and_wait;
};

// The time the focus waits are measured in; tests put a fake one here.
struct FocusClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

// How long a hand-over to the main thread may take before the caller stops
// waiting for it.
inline constexpr std::chrono::milliseconds kMainThreadHop{500};
// How often the wait for the focus asks the workspace.
inline constexpr std::chrono::milliseconds kFocusPoll{20};

// The application to give the keyboard back to, over one workspace. Safe
// from any thread.
class WindowFocus {
 public:
  // `workspace` must outlive the record.
  explicit WindowFocus(desktop::Workspace& workspace, FocusClock clock = {});
  ~WindowFocus();
  WindowFocus(const WindowFocus&) = delete;
  WindowFocus& operator=(const WindowFocus&) = delete;

  // Where activations run from now on (see `MainThread`); set before the
  // record is shared with other threads.
  void set_main_thread(MainThread main_thread);

  // The workspace asked.
  desktop::Workspace& workspace() const { return workspace_; }

  // Records the foreground application's process id, unless the foreground
  // is one of the program's own windows, has no process id or cannot be
  // read (then the earlier record stays).
  void save_last_window_pid();
  // The recorded process id; 0 when none.
  std::int32_t get_last_window_pid() const;
  // Forgets the record (tests, and a program reset).
  void clear_last_window_pid();

  // Brings the application `pid` to the front, on the main thread: from
  // another thread it waits up to `kMainThreadHop` for that to run. 0 only
  // logs. Does not wait for the focus to move.
  void restore_last_window(std::int32_t pid);

  // Asks every `kFocusPoll` whether `pid` has the focus, the first time at
  // once; false when `limit` passed first, at once for the id 0 and without
  // asking for a limit of 0.
  bool wait_for_window_focus(std::int32_t pid, std::chrono::milliseconds limit) const;

  // `restore_last_window` with the recorded id, then `wait_for_window_focus`;
  // false at once when nothing is recorded.
  bool restore_last_window_and_wait(std::chrono::milliseconds limit);

  // Brings the first running application named exactly `name` (letter case
  // counts) to the front, on the main thread; whether one was found and the
  // desktop took the request. False at once for an empty name.
  bool focus_app_by_name(std::string_view name);

  // Brings to the front the application of the smallest window (at least
  // 30 by 30, not minimised, not this program's) whose frame holds the
  // point (the right and bottom edges excluded); false when none does or
  // the desktop refused.
  bool focus_app_at_point(std::int32_t x, std::int32_t y);

 private:
  struct Lifeline;
  // Runs `activate` where activations run and answers its result; false
  // when the main thread did not take it in time. `activate` may run after
  // that, so it must own everything it uses.
  bool on_main_thread(const std::function<bool(desktop::Workspace&)>& activate, std::string_view what);

  desktop::Workspace& workspace_;
  const FocusClock clock_;
  MainThread main_thread_;
  const std::shared_ptr<Lifeline> lifeline_;
  orvane_utils::Guarded<std::int32_t> last_pid_;
};

}  // namespace focus

namespace focus {

// Whether `workspace`'s active window is the program's own process's.
// False when it cannot be read.
bool is_self_focused(desktop::Workspace& workspace);

}  // namespace focus
}  // namespace tavrel_lib
