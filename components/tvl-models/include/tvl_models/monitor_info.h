#pragma once

// One display as the capture pages see it, written with snake_case keys in
// declaration order.

#include <cstdint>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;  // written as null when it is no finite number
  bool is_primary = false;

  bool operator==(const MonitorInfo&) const = default;
};

json::Result<void> read_json(json::Reader& r, MonitorInfo& out);
void write_json(json::Writer& w, const MonitorInfo& value);
std::string describe_json(json::TypeScript& ts, const MonitorInfo*);

}  // namespace tvl_models
