#pragma once

// Which application owns the foreground window, and whether that is this
// program. No state: every call asks the workspace afresh, from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace desktop {
class Workspace;
struct Application;
}  // namespace desktop

namespace tavrel_lib::focus {

// The foreground window as this program sees it.
struct ActiveWindow {
  std::string name;       // the application's name (its window class)
  std::string exec_name;  // the file name of its executable; empty with `path`
  std::string path;       // the executable's path; empty when it cannot be read
  std::int32_t pid = 0;   // 0 when the window does not say
  friend bool operator==(const ActiveWindow&, const ActiveWindow&) = default;
};

// The record of `app` (the workspace's answer).
ActiveWindow from_application(const desktop::Application& app);

// The foreground window; nothing when the workspace cannot say.
std::optional<ActiveWindow> get_active_window(desktop::Workspace& workspace);

// Whether `window` belongs to this process. Only the process id decides:
// another program may well carry this program's name in its own.
bool is_self_window(const ActiveWindow& window);

// The foreground window unless it is this program's (logged at Debug);
// nothing also when the workspace cannot say.
std::optional<ActiveWindow> get_active_window_excluding_self(desktop::Workspace& workspace);

// Whether process `pid` owns the foreground window; false when the
// workspace cannot say.
bool is_pid_active(desktop::Workspace& workspace, std::int32_t pid);

// Whether one of this program's windows is in front; false when the
// workspace cannot say.
bool is_self_active(desktop::Workspace& workspace);

}  // namespace tavrel_lib::focus
