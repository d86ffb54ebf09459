#pragma once

// The scroll direction of a scrolling capture (argument `scrollDirection` of
// `start_scroll_capture`), a scroll bar the capture found on its first
// frame, as the event "scroll-capture-scrollbars-detected" lists it under
// "scrollbars", and the options of an automatic scrolling capture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/region.h"

namespace tvl_models {

// "vertical", "horizontal".
enum class ScrollDirection { kVertical, kHorizontal };

std::string_view to_string(ScrollDirection value);

// Only written.
struct ScrollbarInfo {
  std::uint32_t x = 0;                                   // "x"
  std::uint32_t y = 0;                                   // "y"
  std::uint32_t width = 0;                               // "width"
  std::uint32_t height = 0;                              // "height"
  ScrollDirection direction = ScrollDirection::kVertical;  // "direction"

  bool operator==(const ScrollbarInfo&) const = default;
};

// The options of an automatic scrolling capture (argument `config` of
// `auto_scroll_capture` and `start_scroll_capture_auto`), in snake_case.
// Only read, and shown in logs.
struct ScrollCaptureConfig {
  Region region;                                                 // "region": required
  std::int32_t scroll_amount = 0;                                // "scroll_amount": required
  std::uint32_t scroll_delay = 0;                                // "scroll_delay": required
  std::uint32_t max_scrolls = 0;                                 // "max_scrolls": required
  std::optional<std::string> target_app_name;                    // "target_app_name"
  std::optional<std::uint32_t> target_window_id;                 // "target_window_id"
  ScrollDirection scroll_direction = ScrollDirection::kVertical;  // "scroll_direction"

  bool operator==(const ScrollCaptureConfig&) const = default;

  // An object, or an array in key order that holds at least the four
  // required values ("struct ScrollCaptureConfig with 7 elements"); null is
  // none for the two targets.
  static json::Result<ScrollCaptureConfig> from_value(const nlohmann::json& value);
};

// "Vertical" or "Horizontal", as log lines name a direction.
std::string_view display_name(ScrollDirection value);

// The log form: ScrollCaptureConfig { region: Region { x: 0, … }, …,
// target_app_name: Some("Editor"), target_window_id: None,
// scroll_direction: Vertical }.
std::string debug_text(const ScrollCaptureConfig& value);

json::Result<void> read_json(json::Reader& r, ScrollDirection& out);
void write_json(json::Writer& w, ScrollDirection value);
void write_json(json::Writer& w, const ScrollbarInfo& value);
json::Result<void> read_json(json::Reader& r, ScrollCaptureConfig& out);
std::string describe_json(json::TypeScript& ts, const ScrollDirection*);
std::string describe_json(json::TypeScript& ts, const ScrollbarInfo*);
std::string describe_json(json::TypeScript& ts, const ScrollCaptureConfig*);

}  // namespace tvl_models
