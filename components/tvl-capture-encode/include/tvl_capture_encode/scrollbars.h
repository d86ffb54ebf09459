#pragma once

// Scroll bars in a frame of a scrolling capture: tall narrow shapes in the
// right quarter and wide flat ones in the bottom quarter, found as the
// borders of the light and dark regions of the thresholded frame. The
// capture cuts them off its region, since they move or fade while the
// content scrolls. Reads the frame only; safe on any thread.

#include <cstdint>
#include <vector>

#include "tvl_capture_encode/image.h"
#include "tvl_models/scroll_capture.h"

namespace tvl_capture_encode::align {

// In pixels of the frame; width and height at least 1.
struct ScrollBar {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  tvl_models::ScrollDirection direction = tvl_models::ScrollDirection::kVertical;
  friend bool operator==(const ScrollBar&, const ScrollBar&) = default;
};

// The bars of a frame of any size, largest first: a frame larger than 480
// pixels on a side is examined at that size and the bars scaled back.
std::vector<ScrollBar> detect_scrollbars(RgbaView frame);

// The detection at the frame's own size.
std::vector<ScrollBar> find_scrollbars(RgbaView frame);

}  // namespace tvl_capture_encode::align
