#include "pixgrab/headless_screens.h"

namespace pixgrab {

HeadlessScreens::HeadlessScreens() {
  monitors_.push_back({.id = 1, .name = "headless-0", .width = 1920, .height = 1080, .is_primary = true});
  pointer_ = {960, 540};
}

void HeadlessScreens::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  images_.clear();
}

Image& HeadlessScreens::image_of(const Monitor& m) {
  auto& image = images_[m.id];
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
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors_) {
    if (m.id != monitor || x >= m.width || y >= m.height) continue;
    auto& image = image_of(m);
    const std::size_t at = (std::size_t{y} * m.width + x) * 4;
    image.rgba[at] = static_cast<std::uint8_t>(rgba >> 24);
    image.rgba[at + 1] = static_cast<std::uint8_t>(rgba >> 16);
    image.rgba[at + 2] = static_cast<std::uint8_t>(rgba >> 8);
    image.rgba[at + 3] = static_cast<std::uint8_t>(rgba);
  }
}

void HeadlessScreens::set_pointer(Point p) {
  std::lock_guard lock(mutex_);
  pointer_ = p;
}

std::expected<std::vector<Monitor>, std::string> HeadlessScreens::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::expected<Image, std::string> HeadlessScreens::capture_monitor(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors_) {
    if (m.id == id) return image_of(m);
  }
  return std::unexpected("no monitor with id " + std::to_string(id));
}

std::expected<Point, std::string> HeadlessScreens::pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

}  // namespace pixgrab
