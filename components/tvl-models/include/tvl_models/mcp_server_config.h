#pragma once

// An outside MCP server whose tools the user may call from the plug-in runner
// window. Only `id` is read by the back end (to find the server a tool call
// names); the other fields are kept for the front end.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct McpServerConfig {
  std::string id;                        // "id"
  std::string name;                      // "name"
  std::optional<std::string> transport;  // "transport": free text
  std::optional<std::string> endpoint;   // "endpoint": address or command
  std::optional<bool> enabled;           // "enabled": none counts as on

  bool operator==(const McpServerConfig&) const = default;

  // Reads a parsed JSON array of servers in order; the first element that
  // fails fails the list with that element's error.
  static json::Result<std::vector<McpServerConfig>> list_from_value(const nlohmann::json& value);
};

// Object form: `id` and `name` required, the others none when absent. Array
// form: at least 2, at most 5 values. Written with all 5 keys, none as null.
json::Result<void> read_json(json::Reader& r, McpServerConfig& out);
void write_json(json::Writer& w, const McpServerConfig& value);
std::string describe_json(json::TypeScript& ts, const McpServerConfig*);

}  // namespace tvl_models
