#include "tvl_models/scroll_capture.h"

#include <array>

#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 2> kDirectionNames = {"vertical", "horizontal"};

using S = DetectedScrollbar;
constexpr auto kScrollbarSchema = json::schema<S>(
    "DetectedScrollbar",
    json::required("x", &S::x),
    json::required("y", &S::y),
    json::required("width", &S::width),
    json::required("height", &S::height),
    json::required("direction", &S::direction));

}  // namespace

std::string_view to_string(ScrollDirection value) {
  return kDirectionNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, ScrollDirection& out) {
  return json::read_enum(r, out, kDirectionNames);
}

void write_json(json::Writer& w, ScrollDirection value) {
  json::write_enum(w, value, kDirectionNames);
}

void write_json(json::Writer& w, const DetectedScrollbar& value) {
  json::write_record(w, value, kScrollbarSchema);
}

}  // namespace tvl_models
