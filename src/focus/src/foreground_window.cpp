#include "tavrel_lib/focus/foreground_window.h"

#include <unistd.h>

#include <filesystem>

#include "desktop/desktop.h"
#include "orvane_utils/log.h"

namespace tavrel_lib::focus {
namespace {

constexpr std::string_view kForegroundWindowTarget = "tavrel_lib::foreground_window";

}  // namespace

ActiveWindow from_application(const desktop::Application& app) {
  ActiveWindow out{.name = app.name, .path = app.path, .pid = app.pid};
  if (!out.path.empty()) out.exec_name = std::filesystem::path(out.path).filename().string();
  return out;
}

std::optional<ActiveWindow> get_active_window(desktop::Workspace& workspace) {
  const auto app = workspace.foreground();
  if (!app) return std::nullopt;
  return from_application(*app);
}

bool is_self_window(const ActiveWindow& window) {
  return window.pid != 0 && window.pid == static_cast<std::int32_t>(::getpid());
}

std::optional<ActiveWindow> get_active_window_excluding_self(desktop::Workspace& workspace) {
  auto window = get_active_window(workspace);
  if (!window) return std::nullopt;
  if (is_self_window(*window)) {
    orvane_utils::log::debug(kForegroundWindowTarget,
                             "[ForegroundWindow] Skipped self window: pid={}, name='{}'",
                             window->pid, window->name);
    return std::nullopt;
  }
  return window;
}

bool is_pid_active(desktop::Workspace& workspace, std::int32_t pid) {
  const auto window = get_active_window(workspace);
  return window && window->pid == pid;
}

bool is_self_active(desktop::Workspace& workspace) {
  const auto window = get_active_window(workspace);
  return window && is_self_window(*window);
}

}  // namespace tavrel_lib::focus
