#include "tvl_models/scroll_capture.h"

#include <array>

#include "debug_text.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 2> kDirectionNames = {"vertical", "horizontal"};
constexpr std::array<std::string_view, 2> kDirectionDisplayNames = {"Vertical", "Horizontal"};

using Scrollbar = ScrollbarInfo;
constexpr auto kScrollbarSchema = json::schema<Scrollbar>(
    "ScrollbarInfo",
    json::required("x", &Scrollbar::x),
    json::required("y", &Scrollbar::y),
    json::required("width", &Scrollbar::width),
    json::required("height", &Scrollbar::height),
    json::required("direction", &Scrollbar::direction));

// The last three may be cut off an array, as they may be absent from an
// object.
using ScrollCapture = ScrollCaptureConfig;
constexpr auto kScrollCaptureSchema = json::schema<ScrollCapture>(
    "ScrollCaptureConfig",
    json::required("region", &ScrollCapture::region),
    json::required("scroll_amount", &ScrollCapture::scroll_amount),
    json::required("scroll_delay", &ScrollCapture::scroll_delay),
    json::required("max_scrolls", &ScrollCapture::max_scrolls),
    json::defaulted("target_app_name", &ScrollCapture::target_app_name),
    json::defaulted("target_window_id", &ScrollCapture::target_window_id),
    json::defaulted("scroll_direction", &ScrollCapture::scroll_direction));

}  // namespace

std::string_view to_string(ScrollDirection value) {
  return kDirectionNames[static_cast<std::size_t>(value)];
}

std::string_view display_name(ScrollDirection value) {
  return kDirectionDisplayNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, ScrollDirection& out) {
  return json::read_enum(r, out, kDirectionNames);
}

void write_json(json::Writer& w, ScrollDirection value) {
  json::write_enum(w, value, kDirectionNames);
}

void write_json(json::Writer& w, const ScrollbarInfo& value) {
  json::write_record(w, value, kScrollbarSchema);
}

json::Result<void> read_json(json::Reader& r, ScrollCaptureConfig& out) {
  return json::read_record(r, out, kScrollCaptureSchema);
}

json::Result<ScrollCaptureConfig> ScrollCaptureConfig::from_value(const nlohmann::json& value) {
  return json::read_tree<ScrollCaptureConfig>(value);
}

std::string debug_text(const ScrollCaptureConfig& value) {
  return detail::DebugText("ScrollCaptureConfig")
      .raw("region", debug_text(value.region))
      .number("scroll_amount", value.scroll_amount)
      .number("scroll_delay", value.scroll_delay)
      .number("max_scrolls", value.max_scrolls)
      .text("target_app_name", value.target_app_name)
      .number("target_window_id", value.target_window_id)
      .raw("scroll_direction", display_name(value.scroll_direction))
      .done();
}

std::string describe_json(json::TypeScript&, const ScrollDirection*) { return json::describe_enum(kDirectionNames); }

std::string describe_json(json::TypeScript& ts, const ScrollbarInfo*) { return json::describe_record(ts, kScrollbarSchema); }

std::string describe_json(json::TypeScript& ts, const ScrollCaptureConfig*) {
  return json::describe_record(ts, kScrollCaptureSchema);
}

}  // namespace tvl_models
