#include "tavrel_lib/focus/focus.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib {
namespace {

constexpr std::string_view kFocusTarget = "tavrel_lib::window";
constexpr std::int32_t kMinPickSide = 30;

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool activate_logged(desktop::Workspace& workspace, std::int32_t pid) {
  const std::expected<void, std::string> activated = workspace.activate(pid);
  if (activated) {
    orvane_utils::log::debug(kFocusTarget, "[Window] Application activated (pid={})", pid);
    return true;
  }
  orvane_utils::log::warn(kFocusTarget, "[Window] Activating pid {} failed: {}", pid, activated.error());
  return false;
}

}  // namespace

namespace focus {

// What an activation handed to the main thread may still reach after its
// caller stopped waiting: the workspace while the record lives, nothing
// after.
struct WindowFocus::Lifeline {
  std::mutex mutex;
  desktop::Workspace* workspace = nullptr;
};

WindowFocus::WindowFocus(desktop::Workspace& workspace, FocusClock clock)
    : workspace_(workspace),
      clock_(std::move(clock)),
      lifeline_(std::make_shared<Lifeline>()) {
  lifeline_->workspace = &workspace;
}

WindowFocus::~WindowFocus() {
  std::lock_guard lock(lifeline_->mutex);
  lifeline_->workspace = nullptr;
}

void WindowFocus::set_main_thread(MainThread main_thread) { main_thread_ = std::move(main_thread); }

void WindowFocus::save_last_window_pid() {
  const auto window = focus::get_active_window_excluding_self(workspace_);
  if (!window || window->pid <= 0) return;
  last_pid_.store(window->pid);
  orvane_utils::log::info(kFocusTarget, "[Window] Saved last window PID: {} ({})", window->pid, window->name);
}

std::int32_t WindowFocus::get_last_window_pid() const { return last_pid_.read(); }

void WindowFocus::clear_last_window_pid() { last_pid_.store(0); }

bool WindowFocus::on_main_thread(const std::function<bool(desktop::Workspace&)>& activate, std::string_view what) {
  if (!main_thread_.on_main_thread || !main_thread_.run_and_wait || main_thread_.on_main_thread()) {
    return activate(workspace_);
  }
  // The answer is shared with the task, which may finish after the wait.
  auto answer = std::make_shared<std::atomic<bool>>(false);
  auto task = [lifeline = lifeline_, activate, answer] {
    std::lock_guard lock(lifeline->mutex);
    if (lifeline->workspace != nullptr) answer->store(activate(*lifeline->workspace));
  };
  if (!main_thread_.run_and_wait(std::move(task), kMainThreadHop)) {
    orvane_utils::log::warn(kFocusTarget, "[Window] {} skipped: the main thread did not take it within {}ms", what,
                            kMainThreadHop.count());
    return false;
  }
  return answer->load();
}

void WindowFocus::restore_last_window(std::int32_t pid) {
  if (pid == 0) {
    orvane_utils::log::debug(kFocusTarget, "[Window] No last window PID to restore");
    return;
  }
  orvane_utils::log::debug(kFocusTarget, "[Window] Restoring focus to PID: {}", pid);
  on_main_thread([pid](desktop::Workspace& workspace) { return activate_logged(workspace, pid); },
                 "restore_last_window (pid=" + std::to_string(pid) + ")");
}

bool WindowFocus::wait_for_window_focus(std::int32_t pid, std::chrono::milliseconds limit) const {
  if (pid == 0) return false;
  const auto start = clock_.now();
  for (;;) {
    const auto elapsed = clock_.now() - start;
    if (elapsed >= limit) break;
    if (focus::is_pid_active(workspace_, pid)) {
      orvane_utils::log::debug(kFocusTarget, "[Window] Target window focused after {}ms", whole_ms(elapsed));
      return true;
    }
    if (clock_.sleep) {
      clock_.sleep(kFocusPoll);
    } else {
      std::this_thread::sleep_for(kFocusPoll);
    }
  }
  orvane_utils::log::warn(kFocusTarget, "[Window] Timeout waiting for window focus (pid={}, {}ms)", pid, limit.count());
  return false;
}

bool WindowFocus::restore_last_window_and_wait(std::chrono::milliseconds limit) {
  const std::int32_t pid = get_last_window_pid();
  if (pid == 0) {
    orvane_utils::log::debug(kFocusTarget, "[Window] No last window PID to restore");
    return false;
  }
  restore_last_window(pid);
  return wait_for_window_focus(pid, limit);
}

bool WindowFocus::focus_app_by_name(std::string_view name) {
  if (name.empty()) return false;
  const std::string wanted(name);
  return on_main_thread(
      [wanted](desktop::Workspace& workspace) {
        for (const auto& app : workspace.running()) {
          if (app.name != wanted) continue;
          const bool activated = activate_logged(workspace, app.pid);
          if (activated) orvane_utils::log::debug(kFocusTarget, "[Window] focus_app_by_name: activated '{}'", wanted);
          return activated;
        }
        orvane_utils::log::warn(kFocusTarget, "[Window] focus_app_by_name: app '{}' not found", wanted);
        return false;
      },
      "focus_app_by_name '" + wanted + "'");
}

bool WindowFocus::focus_app_at_point(std::int32_t x, std::int32_t y) {
  const std::int32_t self = static_cast<std::int32_t>(::getpid());
  std::optional<desktop::WindowFrame> pick;
  std::uint64_t pick_area = 0;
  std::vector<std::string> candidates;
  for (auto& frame : workspace_.windows()) {
    if (frame.width < kMinPickSide || frame.height < kMinPickSide || frame.minimized) continue;
    // Right and bottom edges belong to the next pixel, not to the window.
    const std::int64_t px = x;
    const std::int64_t py = y;
    if (px < frame.x || px >= std::int64_t{frame.x} + frame.width || py < frame.y ||
        py >= std::int64_t{frame.y} + frame.height) {
      continue;
    }
    if (frame.app_name.empty() || frame.pid == self) continue;
    // A screenshot tool's overlay covers the whole screen; it is never what
    // the user points at.
    if (orvane_utils::text::to_lower(frame.app_name).find("screenshot") != std::string::npos &&
        frame.title == "Screenshot") {
      continue;
    }
    candidates.push_back(fmt::format("{} '{}' {}x{}", frame.app_name, frame.title, frame.width, frame.height));
    const std::uint64_t area = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
    if (!pick || area < pick_area) {
      pick_area = area;
      pick = std::move(frame);
    }
  }
  if (!pick) {
    orvane_utils::log::info(kFocusTarget, "[Window] focus_app_at_point: no window at ({}, {})", x, y);
    return false;
  }
  orvane_utils::log::info(
      kFocusTarget, "[Window] focus_app_at_point ({}, {}) pick='{}' title='{}' {}x{} from [{}]", x,
      y, pick->app_name, pick->title, pick->width, pick->height, fmt::join(candidates, " | "));
  // The window's own process, when it says: another instance of the same
  // application may be running under the same name.
  if (pick->pid <= 0) return focus_app_by_name(pick->app_name);
  const std::int32_t pid = pick->pid;
  return on_main_thread([pid](desktop::Workspace& workspace) { return activate_logged(workspace, pid); },
                        "focus_app_at_point (pid=" + std::to_string(pid) + ")");
}

}  // namespace focus

namespace focus {

bool is_self_focused(desktop::Workspace& workspace) { return focus::is_self_active(workspace); }

}  // namespace focus
}  // namespace tavrel_lib
