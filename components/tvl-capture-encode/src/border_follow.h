#pragma once

// The borders of a binary picture after Suzuki and Abe (1985): the outer
// border of every foreground region and the border of every hole inside
// one, each as the chain of its pixels, in the order a scan row by row from
// the top, left to right, meets their first pixels.

#include <cstdint>
#include <span>
#include <vector>

namespace tvl_capture_encode::detail {

struct BorderPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const BorderPoint&, const BorderPoint&) = default;
};

// `pixels`: width × height bytes, non-zero is foreground.
std::vector<std::vector<BorderPoint>> follow_borders(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                     std::uint32_t height);

}  // namespace tvl_capture_encode::detail
