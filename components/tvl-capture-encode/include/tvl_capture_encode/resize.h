#pragma once

// Pictures brought to another size: shrinking with a triangle (linear)
// filter, growing (either side) with Catmull-Rom, every source pixel
// counted. Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode {

// Packed RGB of width × height resized to out_width × out_height.
// "Invalid frame dimensions" when `rgb` holds fewer than width × height × 3
// bytes.
std::expected<std::vector<std::uint8_t>, std::string> resize_rgb(std::span<const std::uint8_t> rgb,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t out_width, std::uint32_t out_height);

// An RGBA picture resampled to exactly out_width × out_height with the
// triangle filter, whichever way it goes; the rows `picture` holds are read.
RgbaImage resample_rgba_linear(RgbaView picture, std::uint32_t out_width, std::uint32_t out_height);

}  // namespace tvl_capture_encode
