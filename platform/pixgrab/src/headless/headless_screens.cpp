#include "pixgrab/headless_screens.h"

#include <map>
#include <mutex>

namespace pixgrab {

struct HeadlessScreens::State {
  Image& image_of(const Monitor& m);

  std::mutex mutex;
  std::vector<Monitor> monitors;
  std::map<std::uint32_t, Image> images;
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

std::expected<std::vector<Monitor>, std::string> HeadlessScreens::monitors() {
  std::lock_guard lock(state_->mutex);
  return state_->monitors;
}

std::expected<Image, std::string> HeadlessScreens::capture_monitor(std::uint32_t id) {
  std::lock_guard lock(state_->mutex);
  for (const auto& m : state_->monitors) {
    if (m.id == id) return state_->image_of(m);
  }
  return std::unexpected("no monitor with id " + std::to_string(id));
}

std::expected<Point, std::string> HeadlessScreens::pointer() {
  std::lock_guard lock(state_->mutex);
  return state_->pointer;
}

}  // namespace pixgrab
