#include "tavrel_lib/windows/focus.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop/desktop.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tavrel_lib::window";
constexpr auto kPoll = 20ms;

using orvane_utils::text::ascii_lower;

bool is_own(const desktop::Application& app) {
  if (app.pid == static_cast<std::int32_t>(::getpid())) return true;
  for (const auto& name : {ascii_lower(app.name), ascii_lower(app.id)}) {
    if (name.find("tavrel") != std::string::npos || name.find("mirevo") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

namespace search {

void WindowFocus::save_last_window_pid() {
  const auto app = workspace_.foreground();
  if (!app || app->pid <= 0 || is_own(*app)) return;
  last_pid_.store(app->pid);
  orvane_utils::log::debug(kTarget, "[Window] Saved last window PID: {}", app->pid);
}

std::int32_t WindowFocus::get_last_window_pid() const {
  return last_pid_.load();
}

void WindowFocus::clear_last_window_pid() {
  last_pid_.store(0);
}

void WindowFocus::restore_last_window(std::int32_t pid) {
  if (pid == 0) {
    orvane_utils::log::info(kTarget, "[Window] No last window PID to restore");
    return;
  }
  const std::expected<void, std::string> activated = workspace_.activate(pid);
  if (activated) {
    orvane_utils::log::info(kTarget, "[Window] Application activated (pid={})", pid);
  } else {
    orvane_utils::log::warn(kTarget, "[Window] Activating pid {} failed: {}", pid, activated.error());
  }
}

bool WindowFocus::wait_for_window_focus(std::int32_t pid, std::chrono::milliseconds limit) const {
  if (pid == 0) return false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (const auto app = workspace_.foreground(); app && app->pid == pid) {
      orvane_utils::log::debug(kTarget, "[Window] Target window focused after {}ms", elapsed.count());
      return true;
    }
    if (elapsed >= limit) {
      orvane_utils::log::warn(kTarget, "[Window] Timeout waiting for window focus (pid={}, {}ms)", pid,
                              limit.count());
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool WindowFocus::restore_last_window_and_wait(std::chrono::milliseconds limit) {
  const std::int32_t pid = get_last_window_pid();
  if (pid == 0) {
    orvane_utils::log::debug(kTarget, "[Window] No last window PID to restore");
    return false;
  }
  restore_last_window(pid);
  return wait_for_window_focus(pid, limit);
}

}  // namespace search

namespace x_win_wrapper {

bool is_self_focused(desktop::Workspace& workspace) {
  const auto app = workspace.foreground();
  return app && is_own(*app);
}

}  // namespace x_win_wrapper

namespace active {
namespace {

// What an allow or block list is compared with. The path and the process
// name come from the process itself; either is empty when it cannot be read
// (another user's process, one that has ended).
struct Identity {
  std::string name;
  std::string path;
  std::string process_name;
};

Identity identity_of(const desktop::Application& app) {
  Identity out{.name = app.name};
  if (app.pid <= 0) return out;
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(app.pid);
  std::error_code error;
  const auto exe = std::filesystem::read_symlink(proc / "exe", error);
  if (!error) out.path = exe.string();
  std::ifstream comm(proc / "comm");
  std::getline(comm, out.process_name);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The path's folder whose name ends with the first ".app"; empty without one.
std::string_view bundle_of(std::string_view path) {
  const auto end = path.find(".app");
  if (end == std::string_view::npos) return {};
  const auto slash = path.rfind('/', end);
  const auto start = slash == std::string_view::npos ? 0 : slash + 1;
  return path.substr(start, end + 4 - start);
}

std::string_view match_kind(const Identity& app, std::string_view entry) {
  const std::string_view path = app.path;
  if (!path.empty() && (path.find(entry) != std::string_view::npos ||
                        entry.find(path) != std::string_view::npos)) {
    return "path";
  }
  if (const auto bundle = bundle_of(path);
      !bundle.empty() && (bundle.find(entry) != std::string_view::npos ||
                          entry.find(bundle) != std::string_view::npos)) {
    return "bundle";
  }
  if (ascii_iequal(entry, app.name)) return "name";
  if (ascii_iequal(entry, app.process_name)) return "process name";
  return {};
}

}  // namespace

bool active_app_matches(desktop::Workspace& workspace, std::span<const std::string> apps) {
  if (apps.empty()) return false;
  const auto app = workspace.foreground();
  if (!app) {
    orvane_utils::log::warn(kTarget, "[Window] No active application to match");
    return false;
  }
  const Identity identity = identity_of(*app);
  orvane_utils::log::debug(kTarget, "[Window] Active application: name={}, path={}, process={}",
                           identity.name, identity.path, identity.process_name);
  for (const auto& entry : apps) {
    if (entry.empty()) continue;
    if (const auto kind = match_kind(identity, entry); !kind.empty()) {
      orvane_utils::log::debug(kTarget, "[Window] Active application matches '{}' by {}", entry, kind);
      return true;
    }
  }
  return false;
}

}  // namespace active
}  // namespace tavrel_lib
