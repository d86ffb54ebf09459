#pragma once

// Giving the keyboard to a window a little after it was shown. A window
// shown by the program does not always get the focus at once (the window
// manager may still be mapping it), so the focus is asked for 80 ms after
// the show, checked 40 ms later, and asked for again 60 ms after a failed
// check, at most ten times (attempts 0 to 9).
//
// A label names a window, or the page inside one: "search_main" is the page
// of the window "search", "inline_search_main" that of "inline_search"; any
// other label names its own window. With `single_shot` one attempt is made:
// for the two page labels without a check, for the others with a check that
// only logs. Sequences started for the same label run side by side.
//
// Every focus request and question runs on the main thread; the waits run
// off it. Safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace tavrel_lib::focus {

// What a sequence needs of the desktop; the application's by default,
// a test's own clock and windows in the tests.
struct FocusPorts {
  // Runs `step` on the main thread once `delay` has passed.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> step)> after;
  // Asks for the focus of window `label`; false when there is no such
  // window.
  std::function<bool(std::string_view label)> focus;
  // Whether window `label` has the focus; none when there is no such
  // window.
  std::function<std::optional<bool>(std::string_view label)> is_focused;
};

// The ports over `app`'s windows and runtime. `app` must outlive every
// sequence started with them.
FocusPorts app_focus_ports(shell::App& app);

inline constexpr std::chrono::milliseconds kFirstFocusDelay{80};
inline constexpr std::chrono::milliseconds kFocusCheckDelay{40};
inline constexpr std::chrono::milliseconds kFocusRetryDelay{60};
inline constexpr std::uint32_t kLastFocusAttempt = 9;

// Starts a sequence for `label`; returns at once.
void defer_set_focus(FocusPorts ports, std::string label, bool single_shot);
void defer_set_focus(shell::App& app, std::string label, bool single_shot);

}  // namespace tavrel_lib::focus
