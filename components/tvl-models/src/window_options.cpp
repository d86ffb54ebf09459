#include "tvl_models/window_options.h"

#include "member_default.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using detail::member_default;

using ChildFilter = ChildWindowFilter;
constexpr auto kFilterSchema = json::schema<ChildFilter>(
    "ChildWindowFilter",
    json::defaulted("minWidth", &ChildFilter::min_width, member_default<&ChildFilter::min_width>),
    json::defaulted("minHeight", &ChildFilter::min_height,
                    member_default<&ChildFilter::min_height>));

using WindowsOptions = GetWindowsOptions;
constexpr auto kGetWindowsOptionsSchema = json::schema<WindowsOptions>(
    "GetWindowsOptions",
    json::defaulted("includeChildren", &WindowsOptions::include_children),
    json::defaulted("childFilter", &WindowsOptions::child_filter));

}  // namespace

json::Result<void> read_json(json::Reader& r, ChildWindowFilter& out) {
  return json::read_record(r, out, kFilterSchema);
}

json::Result<void> read_json(json::Reader& r, GetWindowsOptions& out) {
  return json::read_record(r, out, kGetWindowsOptionsSchema);
}

std::string describe_json(json::TypeScript& ts, const ChildWindowFilter*) {
  return json::describe_record(ts, kFilterSchema);
}

std::string describe_json(json::TypeScript& ts, const GetWindowsOptions*) {
  return json::describe_record(ts, kGetWindowsOptionsSchema);
}

json::Result<ChildWindowFilter> ChildWindowFilter::from_value(const nlohmann::json& value) {
  return json::read_tree<ChildWindowFilter>(value);
}

json::Result<GetWindowsOptions> GetWindowsOptions::from_value(const nlohmann::json& value) {
  return json::read_tree<GetWindowsOptions>(value);
}

}  // namespace tvl_models
