#include <fmt/format.h>

#include "pixgrab/screens.h"

namespace pixgrab {

bool region_inside(const Monitor& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) {
  // In 64 bits: the sums of two 32-bit values must not wrap.
  return std::uint64_t{x} + width <= monitor.width && std::uint64_t{y} + height <= monitor.height;
}

std::expected<CursorImage, std::string> Screens::cursor_image() {
  return std::unexpected(std::string("No cursor image"));
}

std::expected<Image, std::string> Screens::capture_pixel(std::int32_t x, std::int32_t y) {
  const auto all = monitors();
  if (!all) return std::unexpected(all.error());
  for (const auto& m : *all) {
    const std::int64_t dx = std::int64_t{x} - m.x;
    const std::int64_t dy = std::int64_t{y} - m.y;
    if (dx >= 0 && dy >= 0 && dx < m.width && dy < m.height) {
      return capture_region(m.id, static_cast<std::uint32_t>(dx), static_cast<std::uint32_t>(dy), 1, 1);
    }
  }
  return std::unexpected(fmt::format("no monitor at ({}, {})", x, y));
}

std::string region_error_text(const Monitor& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                              std::uint32_t height) {
  return fmt::format("Invalid capture region: Region ({}, {}, {}, {}) is outside monitor bounds ({}, {}, {}, {})", x,
                     y, width, height, monitor.x, monitor.y, monitor.width, monitor.height);
}

}  // namespace pixgrab
