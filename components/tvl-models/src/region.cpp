#include "tvl_models/region.h"

#include "debug_text.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kRegionSchema = json::schema<Region>(  //
    "Region",                                   //
    json::required("x", &Region::x),            //
    json::required("y", &Region::y),            //
    json::required("width", &Region::width),    //
    json::required("height", &Region::height));

}  // namespace

json::Result<void> read_json(json::Reader& r, Region& out) {
  return json::read_record(r, out, kRegionSchema);
}

void write_json(json::Writer& w, const Region& value) {
  json::write_record(w, value, kRegionSchema);
}

std::string describe_json(json::TypeScript& ts, const Region*) {
  return json::describe_record(ts, kRegionSchema);
}

json::Result<Region> Region::from_value(const nlohmann::json& value) {
  return json::read_tree<Region>(value);
}

std::string debug_text(const Region& value) {
  return detail::DebugText("Region")
      .number("x", value.x)
      .number("y", value.y)
      .number("width", value.width)
      .number("height", value.height)
      .done();
}

}  // namespace tvl_models
