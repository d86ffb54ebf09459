#include "tvl_models/window_options.h"

#include "member_default.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using detail::member_default;

using F = ChildWindowFilter;
constexpr auto kFilterSchema = json::schema<F>(
    "ChildWindowFilter",
    json::defaulted("minWidth", &F::min_width, member_default<&F::min_width>),
    json::defaulted("minHeight", &F::min_height, member_default<&F::min_height>));

using O = GetWindowsOptions;
constexpr auto kOptionsSchema = json::schema<O>(
    "GetWindowsOptions",
    json::defaulted("includeChildren", &O::include_children),
    json::defaulted("childFilter", &O::child_filter));

}  // namespace

json::Result<void> read_json(json::Reader& r, ChildWindowFilter& out) {
  return json::read_record(r, out, kFilterSchema);
}

json::Result<void> read_json(json::Reader& r, GetWindowsOptions& out) {
  return json::read_record(r, out, kOptionsSchema);
}

json::Result<ChildWindowFilter> ChildWindowFilter::from_value(const nlohmann::json& value) {
  return json::read_tree<ChildWindowFilter>(value);
}

json::Result<GetWindowsOptions> GetWindowsOptions::from_value(const nlohmann::json& value) {
  return json::read_tree<GetWindowsOptions>(value);
}

}  // namespace tvl_models
