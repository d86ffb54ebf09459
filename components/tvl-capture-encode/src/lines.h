#pragma once

// An RGBA picture seen line by line along the scroll axis: in vertical mode
// a line is a row and the cross position runs along it; in horizontal mode
// a line is a column. A crop is a run of lines over the full breadth, so it
// stays a view into the caller's pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode::detail {

struct Plane {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next

  static Plane of(RgbaView view) { return {view.pixels.data(), view.width, view.rows_held(), std::size_t{view.width} * 4}; }
  const std::uint8_t* px(std::uint32_t x, std::uint32_t y) const { return data + y * stride + std::size_t{x} * 4; }
};

struct Lines {
  Plane plane;
  bool vertical = true;

  std::uint32_t extent() const { return vertical ? plane.height : plane.width; }
  std::uint32_t breadth() const { return vertical ? plane.width : plane.height; }
  const std::uint8_t* at(std::uint32_t line, std::uint32_t cross) const {
    return vertical ? plane.px(cross, line) : plane.px(line, cross);
  }
  // Lines first … first + count − 1.
  Lines crop(std::uint32_t first, std::uint32_t count) const {
    Plane p = plane;
    if (vertical) {
      p.data = plane.px(0, first);
      p.height = count;
    } else {
      p.data = plane.px(first, 0);
      p.width = count;
    }
    return {p, vertical};
  }
};

// 0.299 R + 0.587 G + 0.114 B, in double precision.
inline double luminance(const std::uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// The 8-bit luma of the template match and of scroll-bar detection.
inline std::uint8_t luma8(const std::uint8_t* p) {
  const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
  return static_cast<std::uint8_t>(std::min(y + 0.5f, 255.0f));
}

// a − b, stopping at 0.
inline std::uint32_t sub_sat(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace tvl_capture_encode::detail
