#pragma once

// The options of the window list of the capture overlay (argument `options`
// of `get_windows`). No options at all mean the same as an empty object.

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"

namespace tvl_models {

// The smallest child window listed; each key may be absent. Also an array of
// up to two values, `minWidth` first.
struct ChildWindowFilter {
  std::uint32_t min_width = 12;   // "minWidth"
  std::uint32_t min_height = 12;  // "minHeight"

  bool operator==(const ChildWindowFilter&) const = default;

  static json::Result<ChildWindowFilter> from_value(const nlohmann::json& value);
};

struct GetWindowsOptions {
  bool include_children = false;   // "includeChildren"
  ChildWindowFilter child_filter;  // "childFilter": absent gives 12 by 12

  bool operator==(const GetWindowsOptions&) const = default;

  static json::Result<GetWindowsOptions> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, ChildWindowFilter& out);
json::Result<void> read_json(json::Reader& r, GetWindowsOptions& out);
std::string describe_json(json::TypeScript& ts, const ChildWindowFilter*);
std::string describe_json(json::TypeScript& ts, const GetWindowsOptions*);

}  // namespace tvl_models
