#pragma once

// The window command `show_settings_window`, and the JSON forms of the
// small records that the capture and scrolling-capture code send to the
// pages (compact objects, keys in the order below).

#include <functional>
#include <optional>
#include <string>

namespace shell {
class App;
}

namespace tavrel_lib::commands {

class Dispatcher;

// One running application that owns a window: {"name"}.
struct RunningWindowApp {
  std::string name;
};
// Why the automatic scrolling of a scrolling capture paused: {"reason"}.
struct ScrollAutoPausedPayload {
  std::string reason;
};
// The outcome of matching a new frame: {"score","matched","reason"}; a
// score that is not a finite number is written as null.
struct ScrollMatchPayload {
  double score = 0.0;
  bool matched = false;
  std::string reason;
};
// The state of a known stitching job: {"status"}.
struct ScrollStitchingStatus {
  std::string status;
};

std::string to_json_text(const RunningWindowApp& value);
std::string to_json_text(const ScrollAutoPausedPayload& value);
std::string to_json_text(const ScrollMatchPayload& value);
// The answer of `get_scroll_stitching_status`: null for a path no job has.
std::string to_json_text(const std::optional<ScrollStitchingStatus>& value);

// Opens the settings window (`windows::settings::show_settings_window`): made on
// first use, centred on the main window's display unless already visible,
// shown and focused. Failures are logged, never answered.
void show_settings_window(shell::App& app);

// Binds `show_settings_window`, which answers null in every case; `opener`
// replaces the window work above (tests, the window subsystem).
void bind_window_commands(Dispatcher& dispatcher,
                          std::function<void(shell::App&)> opener = show_settings_window);

}  // namespace tavrel_lib::commands
