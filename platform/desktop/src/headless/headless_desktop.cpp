#include "desktop/headless_desktop.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace desktop {

struct HeadlessWorkspace::State {
  std::mutex mutex;
  std::optional<Application> foreground;
  std::vector<Application> running;
  std::vector<std::int32_t> activations;
  std::vector<WindowFrame> windows;
  std::optional<Application> selection_owner;
  bool activation_moves_focus = true;
};

HeadlessWorkspace::HeadlessWorkspace() : state_(std::make_unique<State>()) {}

HeadlessWorkspace::~HeadlessWorkspace() = default;

void HeadlessWorkspace::set_foreground(std::optional<Application> app) {
  std::lock_guard lock(state_->mutex);
  state_->foreground = std::move(app);
}

std::optional<Application> HeadlessWorkspace::foreground() {
  ++foreground_asked_;
  std::lock_guard lock(state_->mutex);
  return state_->foreground;
}

void HeadlessWorkspace::set_running(std::vector<Application> apps) {
  std::lock_guard lock(state_->mutex);
  state_->running = std::move(apps);
}

void HeadlessWorkspace::set_activation_moves_focus(bool moves) {
  std::lock_guard lock(state_->mutex);
  state_->activation_moves_focus = moves;
}

std::expected<void, std::string> HeadlessWorkspace::activate(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->activations.push_back(pid);
  const auto it = std::find_if(state_->running.begin(), state_->running.end(),
                               [pid](const Application& app) { return app.pid == pid; });
  if (it == state_->running.end()) return std::unexpected("no running application has pid " + std::to_string(pid));
  if (state_->activation_moves_focus) state_->foreground = *it;
  return {};
}

std::vector<Application> HeadlessWorkspace::running() {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

void HeadlessWorkspace::set_windows(std::vector<WindowFrame> windows) {
  std::lock_guard lock(state_->mutex);
  state_->windows = std::move(windows);
}

std::vector<WindowFrame> HeadlessWorkspace::windows() {
  std::lock_guard lock(state_->mutex);
  return state_->windows;
}

void HeadlessWorkspace::set_selection_owner(std::optional<Application> owner) {
  std::lock_guard lock(state_->mutex);
  state_->selection_owner = std::move(owner);
}

std::optional<Application> HeadlessWorkspace::selection_owner() {
  std::lock_guard lock(state_->mutex);
  return state_->selection_owner;
}

std::vector<std::int32_t> HeadlessWorkspace::activations() {
  std::lock_guard lock(state_->mutex);
  return state_->activations;
}

}  // namespace desktop
