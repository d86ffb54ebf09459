#pragma once

// The time a window's delayed steps read and wait on: the steady clock and
// the runtime's timers in the program, a test's own clock in the tests, so
// a race such as "the focus came back within 180 ms" is decided by the
// instants given, never by how busy the machine is.

#include <chrono>
#include <functional>

namespace shell {
class App;
}

namespace tavrel_lib::windows {

struct PanelClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  // Runs `step` on the main thread once `delay` has passed.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> step)> after;
};

// The steady clock, and the runtime's timers handing their step to `app`'s
// main thread. `app` must outlive every step.
PanelClock app_panel_clock(shell::App& app);

}  // namespace tavrel_lib::windows
