#include <fmt/format.h>

#include "pixgrab/screens.h"

namespace pixgrab {

bool region_inside(const Monitor& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) {
  // In 64 bits: the sums of two 32-bit values must not wrap.
  return std::uint64_t{x} + width <= monitor.width && std::uint64_t{y} + height <= monitor.height;
}

std::string region_error_text(const Monitor& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                              std::uint32_t height) {
  return fmt::format("Invalid capture region: Region ({}, {}, {}, {}) is outside monitor bounds ({}, {}, {}, {})", x,
                     y, width, height, monitor.x, monitor.y, monitor.width, monitor.height);
}

}  // namespace pixgrab
