#include "desktop/headless_desktop.h"

namespace desktop {

std::expected<std::optional<std::string>, std::string> HeadlessPasteboard::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

std::expected<void, std::string> HeadlessPasteboard::set_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  text_ = text;
  ++changes_;
  return {};
}

std::uint64_t HeadlessPasteboard::change_count() {
  std::lock_guard lock(mutex_);
  return changes_;
}

void HeadlessWorkspace::set_foreground(std::optional<Application> app) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(app);
}

std::optional<Application> HeadlessWorkspace::foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

}  // namespace desktop
