#pragma once

// A capture rectangle, in points, as the front end sends it.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct Region {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Region&) const = default;

  // All four keys required; or an array of four values ("struct Region").
  static json::Result<Region> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, Region& out);
void write_json(json::Writer& w, const Region& value);
std::string describe_json(json::TypeScript& ts, const Region*);

// The log form: Region { x: 10, y: 20, width: 300, height: 200 }.
std::string debug_text(const Region& value);

}  // namespace tvl_models
