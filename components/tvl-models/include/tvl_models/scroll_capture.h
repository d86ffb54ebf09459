#pragma once

// The scroll direction of a scrolling capture (argument `scrollDirection` of
// `start_scroll_capture`), and a scroll bar the capture found on its first
// frame, as the event "scroll-capture-scrollbars-detected" lists it under
// "scrollbars".

#include <cstdint>
#include <string_view>

#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// "vertical", "horizontal".
enum class ScrollDirection { kVertical, kHorizontal };

std::string_view to_string(ScrollDirection value);

// Only written.
struct DetectedScrollbar {
  std::uint32_t x = 0;                                   // "x"
  std::uint32_t y = 0;                                   // "y"
  std::uint32_t width = 0;                               // "width"
  std::uint32_t height = 0;                              // "height"
  ScrollDirection direction = ScrollDirection::kVertical;  // "direction"

  bool operator==(const DetectedScrollbar&) const = default;
};

json::Result<void> read_json(json::Reader& r, ScrollDirection& out);
void write_json(json::Writer& w, ScrollDirection value);
void write_json(json::Writer& w, const DetectedScrollbar& value);

}  // namespace tvl_models
