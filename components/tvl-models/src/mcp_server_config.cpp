#include "tvl_models/mcp_server_config.h"

#include "tvl_models/json/io.h"
#include "settings_indexed_record.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/describe.h"

namespace tvl_models {

namespace {

using Server = McpServerConfig;

constexpr auto kMcpServerSchema = json::schema<Server>(
    "McpServerConfig",
    json::required("id", &Server::id),
    json::required("name", &Server::name),
    json::defaulted("transport", &Server::transport),
    json::defaulted("endpoint", &Server::endpoint),
    json::defaulted("enabled", &Server::enabled));

}  // namespace

json::Result<void> read_json(json::Reader& r, McpServerConfig& out) {
  return settings_detail::IndexedRecord<kMcpServerSchema>::read(r, out);
}

void write_json(json::Writer& w, const McpServerConfig& value) {
  json::write_record(w, value, kMcpServerSchema);
}
std::string describe_json(json::TypeScript& ts, const McpServerConfig*) {
  return json::describe_record(ts, kMcpServerSchema);
}

json::Result<std::vector<McpServerConfig>> McpServerConfig::list_from_value(
    const nlohmann::json& value) {
  return json::read_tree<std::vector<McpServerConfig>>(value);
}

}  // namespace tvl_models
