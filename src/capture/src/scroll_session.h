#pragma once

// The state of one scroll capture, which the commands (scroll_capture.cpp)
// and the workers that take and stitch its frames (scroll_workers.cpp)
// share under the capture's session lock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrel_lib/capture/scroll_capture.h"

namespace tavrel_lib::capture::scroll {

// A frame's length in the direction it scrolls.
inline std::uint32_t length_along(const RgbaImage& f, ScrollDirection d) {
  return d == ScrollDirection::kVertical ? f.height : f.width;
}

// The region moved onto the screen where it began left of or above it.
inline Region raised(Region r) {
  r.x = std::max(r.x, 0);
  r.y = std::max(r.y, 0);
  return r;
}

struct ScrollCapture::Session {
  std::vector<RgbaImage> frames;
  RgbaImage canvas;
  std::size_t merged_count = 1;  // 0 while a removal rebuilds the canvas
  double merged_position = 0;
  std::uint32_t canvas_extent = 0;
  std::vector<double> recent_disps;
  ScrollDirection direction = ScrollDirection::kVertical;
  Region region;
  Region capture_region;
  std::optional<Region> content_region;
  double scale = 1;
  std::optional<std::uint32_t> monitor_id;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::optional<std::string> target_app_name;
  std::optional<std::uint32_t> target_window_id;
  std::int32_t scroll_amount = 0;
  std::uint32_t scroll_delay = 400;
  std::uint32_t max_scrolls = 80;
  // The session state a merge was computed from: changed by the start and
  // by every removal of a frame.
  std::uint64_t epoch = 0;

  Region grab_rect() const { return content_region ? raised(*content_region) : capture_region; }
};

}  // namespace tavrel_lib::capture::scroll
