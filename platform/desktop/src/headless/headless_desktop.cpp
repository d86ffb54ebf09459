#include "desktop/headless_desktop.h"

#include <algorithm>
#include <string>

namespace desktop {

void HeadlessWorkspace::set_foreground(std::optional<Application> app) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(app);
}

std::optional<Application> HeadlessWorkspace::foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

void HeadlessWorkspace::set_running(std::vector<Application> apps) {
  std::lock_guard lock(mutex_);
  running_ = std::move(apps);
}

void HeadlessWorkspace::set_activation_moves_focus(bool moves) {
  std::lock_guard lock(mutex_);
  activation_moves_focus_ = moves;
}

std::expected<void, std::string> HeadlessWorkspace::activate(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  activations_.push_back(pid);
  const auto it = std::find_if(running_.begin(), running_.end(),
                               [pid](const Application& app) { return app.pid == pid; });
  if (it == running_.end()) return std::unexpected("no running application has pid " + std::to_string(pid));
  if (activation_moves_focus_) foreground_ = *it;
  return {};
}

std::vector<Application> HeadlessWorkspace::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

std::vector<std::int32_t> HeadlessWorkspace::activations() {
  std::lock_guard lock(mutex_);
  return activations_;
}

}  // namespace desktop
