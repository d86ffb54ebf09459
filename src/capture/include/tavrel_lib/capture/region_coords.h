#pragma once

// Pixel geometry several capture paths share: fitting a rectangle into a
// monitor so the region capture accepts it, and copying a crop out of a
// packed RGBA image. Both keep no state and are safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pixgrab/screens.h"

namespace tavrel_lib::capture::region_coords {

struct FittedRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const FittedRegion&) const = default;
};

// The rectangle (points, relative to the monitor's top-left corner) moved
// and cut to lie inside the monitor, never empty. A monitor with no size
// leaves x and y as they are and raises each side to at least 1.
FittedRegion clamp_region_to_monitor(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                     const pixgrab::Monitor& monitor);

}  // namespace tavrel_lib::capture::region_coords

namespace tavrel_lib::capture::basic {

// Copies the crop whose top-left pixel is (`left`, `top`) and whose rows
// are `crop_row_bytes` long out of `source` (rows `source_row_bytes`
// long) into `destination`, whose length is the crop's height times its
// row length. Tall crops split their rows over a few threads; the caller
// guarantees that the crop lies inside the source.
void copy_crop_rows_parallel(std::span<const std::uint8_t> source, std::size_t source_row_bytes, std::size_t left,
                             std::size_t top, std::size_t crop_row_bytes, std::span<std::uint8_t> destination);

}  // namespace tavrel_lib::capture::basic
