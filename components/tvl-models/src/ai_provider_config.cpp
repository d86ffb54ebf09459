#include "tvl_models/ai_provider_config.h"

#include "tvl_models/json/io.h"
#include "settings_indexed_record.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/describe.h"

namespace tvl_models {

namespace {

using Provider = AiProviderConfig;

constexpr auto kProviderSchema = json::schema<Provider>(
    "AiProviderConfig",
    json::required("id", &Provider::id),
    json::defaulted("name", &Provider::name),
    json::defaulted("provider", &Provider::provider),
    // Older settings stored the credential under its snake_case name.
    json::defaulted("apiKey", &Provider::api_key).also_named("api_key"),
    json::defaulted("endpoint", &Provider::endpoint),
    json::defaulted("model", &Provider::model));

}  // namespace

json::Result<void> read_json(json::Reader& r, AiProviderConfig& out) {
  return settings_detail::IndexedRecord<kProviderSchema>::read(r, out);
}

void write_json(json::Writer& w, const AiProviderConfig& value) {
  json::write_record(w, value, kProviderSchema);
}
std::string describe_json(json::TypeScript& ts, const AiProviderConfig*) {
  return json::describe_record(ts, kProviderSchema);
}

json::Result<std::vector<AiProviderConfig>> AiProviderConfig::list_from_value(
    const nlohmann::json& value) {
  return json::read_tree<std::vector<AiProviderConfig>>(value);
}

}  // namespace tvl_models
