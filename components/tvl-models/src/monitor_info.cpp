#include "tvl_models/monitor_info.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kMonitorInfoSchema = json::schema<MonitorInfo>(            //
    "MonitorInfo",                                             //
    json::required("id", &MonitorInfo::id),                    //
    json::required("name", &MonitorInfo::name),                //
    json::required("x", &MonitorInfo::x),                      //
    json::required("y", &MonitorInfo::y),                      //
    json::required("width", &MonitorInfo::width),              //
    json::required("height", &MonitorInfo::height),            //
    json::required("scale_factor", &MonitorInfo::scale_factor),  //
    json::required("is_primary", &MonitorInfo::is_primary));

}  // namespace

json::Result<void> read_json(json::Reader& r, MonitorInfo& out) {
  return json::read_record(r, out, kMonitorInfoSchema);
}

void write_json(json::Writer& w, const MonitorInfo& value) {
  json::write_record(w, value, kMonitorInfoSchema);
}

std::string describe_json(json::TypeScript& ts, const MonitorInfo*) {
  return json::describe_record(ts, kMonitorInfoSchema);
}

}  // namespace tvl_models
