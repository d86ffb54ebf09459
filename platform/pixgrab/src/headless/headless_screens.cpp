#include "pixgrab/headless_screens.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace pixgrab {

struct HeadlessScreens::State {
  Image& image_of(const Monitor& m);

  std::mutex mutex;
  std::vector<Monitor> monitors;
  std::map<std::uint32_t, Image> images;
  std::map<std::uint64_t, Image> windows;
  std::set<std::uint64_t> protected_windows;
  std::optional<std::string> failure;
  Point pointer;
};

HeadlessScreens::HeadlessScreens() : state_(std::make_unique<State>()) {
  state_->monitors.push_back({.id = 1, .name = "headless-0", .width = 1920, .height = 1080, .is_primary = true});
  state_->pointer = {960, 540};
}

HeadlessScreens::~HeadlessScreens() = default;

void HeadlessScreens::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(state_->mutex);
  state_->monitors = std::move(monitors);
  state_->images.clear();
}

// The pixels of a monitor, made black (opaque) on first use and again
// whenever the monitor's size changed.
Image& HeadlessScreens::State::image_of(const Monitor& m) {
  auto& image = images[m.id];
  if (image.width != m.width || image.height != m.height) {
    image.width = m.width;
    image.height = m.height;
    image.rgba.assign(std::size_t{m.width} * m.height * 4, 0);
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 0xff;
  }
  return image;
}

void HeadlessScreens::set_pixel(std::uint32_t monitor, std::uint32_t x, std::uint32_t y,
                                std::uint32_t rgba) {
  std::lock_guard lock(state_->mutex);
  for (const auto& m : state_->monitors) {
    if (m.id != monitor || x >= m.width || y >= m.height) continue;
    auto& image = state_->image_of(m);
    const std::size_t at = (std::size_t{y} * m.width + x) * 4;
    image.rgba[at] = static_cast<std::uint8_t>(rgba >> 24);
    image.rgba[at + 1] = static_cast<std::uint8_t>(rgba >> 16);
    image.rgba[at + 2] = static_cast<std::uint8_t>(rgba >> 8);
    image.rgba[at + 3] = static_cast<std::uint8_t>(rgba);
  }
}

void HeadlessScreens::set_pointer(Point p) {
  std::lock_guard lock(state_->mutex);
  state_->pointer = p;
}

void HeadlessScreens::set_window_image(std::uint64_t window_id, Image image) {
  std::lock_guard lock(state_->mutex);
  state_->windows[window_id] = std::move(image);
}

void HeadlessScreens::remove_window(std::uint64_t window_id) {
  std::lock_guard lock(state_->mutex);
  state_->windows.erase(window_id);
}

void HeadlessScreens::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->failure = std::move(error);
}

std::expected<std::vector<Monitor>, std::string> HeadlessScreens::monitors() {
  std::lock_guard lock(state_->mutex);
  if (state_->failure) return std::unexpected(*state_->failure);
  return state_->monitors;
}

std::expected<Image, std::string> HeadlessScreens::capture_monitor(std::uint32_t id) {
  std::lock_guard lock(state_->mutex);
  if (state_->failure) return std::unexpected(*state_->failure);
  for (const auto& m : state_->monitors) {
    if (m.id == id) return state_->image_of(m);
  }
  return std::unexpected("no monitor with id " + std::to_string(id));
}

std::expected<Image, std::string> HeadlessScreens::capture_region(std::uint32_t monitor_id, std::uint32_t x,
                                                                 std::uint32_t y, std::uint32_t width,
                                                                 std::uint32_t height) {
  std::lock_guard lock(state_->mutex);
  if (state_->failure) return std::unexpected(*state_->failure);
  for (const auto& m : state_->monitors) {
    if (m.id != monitor_id) continue;
    if (!region_inside(m, x, y, width, height)) return std::unexpected(region_error_text(m, x, y, width, height));
    const Image& whole = state_->image_of(m);
    Image part{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t row = 0; row < height; ++row) {
      const auto* from = whole.rgba.data() + ((std::size_t{y} + row) * m.width + x) * 4;
      std::copy_n(from, std::size_t{width} * 4, part.rgba.data() + std::size_t{row} * width * 4);
    }
    return part;
  }
  return std::unexpected("no monitor with id " + std::to_string(monitor_id));
}

std::expected<Image, std::string> HeadlessScreens::capture_window(std::uint64_t window_id) {
  std::lock_guard lock(state_->mutex);
  if (state_->failure) return std::unexpected(*state_->failure);
  const auto found = state_->windows.find(window_id);
  if (found == state_->windows.end() || state_->protected_windows.contains(window_id)) {
    return std::unexpected(std::string(kWindowNotFound));
  }
  return found->second;
}

std::expected<Point, std::string> HeadlessScreens::pointer() {
  std::lock_guard lock(state_->mutex);
  if (state_->failure) return std::unexpected(*state_->failure);
  return state_->pointer;
}

void HeadlessScreens::set_content_protected(std::uint64_t window_id, bool on) {
  std::lock_guard lock(state_->mutex);
  if (on) {
    state_->protected_windows.insert(window_id);
  } else {
    state_->protected_windows.erase(window_id);
  }
}

}  // namespace pixgrab
