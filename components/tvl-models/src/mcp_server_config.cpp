#include "tvl_models/mcp_server_config.h"

#include "tvl_models/json/io.h"
#include "settings_indexed_record.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/describe.h"

namespace tvl_models {

namespace {

using M = McpServerConfig;

constexpr auto kSchema = json::schema<M>(
    "McpServerConfig",
    json::required("id", &M::id),
    json::required("name", &M::name),
    json::defaulted("transport", &M::transport),
    json::defaulted("endpoint", &M::endpoint),
    json::defaulted("enabled", &M::enabled));

}  // namespace

json::Result<void> read_json(json::Reader& r, McpServerConfig& out) {
  return settings_detail::IndexedRecord<kSchema>::read(r, out);
}

void write_json(json::Writer& w, const McpServerConfig& value) {
  json::write_record(w, value, kSchema);
}
std::string describe_json(json::TypeScript& ts, const McpServerConfig*) {
  return json::describe_record(ts, kSchema);
}

json::Result<std::vector<McpServerConfig>> McpServerConfig::list_from_value(
    const nlohmann::json& value) {
  return json::read_tree<std::vector<McpServerConfig>>(value);
}

}  // namespace tvl_models
