#include "tavrel_lib/capture/region_coords.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace tavrel_lib::capture::region_coords {

FittedRegion clamp_region_to_monitor(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                     const pixgrab::Monitor& monitor) {
  const std::uint32_t display_width = monitor.width;
  const std::uint32_t display_height = monitor.height;
  if (display_width == 0 || display_height == 0) {
    return {x, y, std::max(width, 1u), std::max(height, 1u)};
  }
  x = std::min(x, display_width - 1);
  y = std::min(y, display_height - 1);
  width = std::max(std::min(width, display_width - x), 1u);
  height = std::max(std::min(height, display_height - y), 1u);
  return {x, y, width, height};
}

}  // namespace tavrel_lib::capture::region_coords

namespace tavrel_lib::capture::basic {
namespace {

// Up to this many rows a crop is one loop on the caller's thread: starting
// threads would cost more than the copy.
constexpr std::size_t kMostSerialRows = 500;
constexpr std::size_t kMostThreads = 4;

void copy_rows(std::span<const std::uint8_t> source, std::size_t source_row_bytes, std::size_t left, std::size_t top,
               std::size_t crop_row_bytes, std::span<std::uint8_t> destination, std::size_t from, std::size_t to) {
  for (std::size_t row = from; row < to; ++row) {
    std::memcpy(destination.data() + row * crop_row_bytes, source.data() + (top + row) * source_row_bytes + left * 4,
                crop_row_bytes);
  }
}

}  // namespace

void copy_crop_rows_parallel(std::span<const std::uint8_t> source, std::size_t source_row_bytes, std::size_t left,
                             std::size_t top, std::size_t crop_row_bytes, std::span<std::uint8_t> destination) {
  if (crop_row_bytes == 0) return;
  const std::size_t rows = destination.size() / crop_row_bytes;
  const std::size_t threads =
      rows <= kMostSerialRows ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostThreads);
  if (threads == 1) {
    copy_rows(source, source_row_bytes, left, top, crop_row_bytes, destination, 0, rows);
    return;
  }
  std::vector<std::jthread> workers;
  const std::size_t share = (rows + threads - 1) / threads;
  for (std::size_t from = 0; from < rows; from += share) {
    workers.emplace_back([=] {
      copy_rows(source, source_row_bytes, left, top, crop_row_bytes, destination, from, std::min(rows, from + share));
    });
  }
}

}  // namespace tavrel_lib::capture::basic
