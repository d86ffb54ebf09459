#include "tvl_models/ai_provider_config.h"

#include "tvl_models/json/io.h"
#include "settings_indexed_record.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/describe.h"

namespace tvl_models {

namespace {

using P = AiProviderConfig;

constexpr auto kSchema = json::schema<P>(
    "AiProviderConfig",
    json::required("id", &P::id),
    json::defaulted("name", &P::name),
    json::defaulted("provider", &P::provider),
    // Older settings stored the credential under its snake_case name.
    json::defaulted("apiKey", &P::api_key).also_named("api_key"),
    json::defaulted("endpoint", &P::endpoint),
    json::defaulted("model", &P::model));

}  // namespace

json::Result<void> read_json(json::Reader& r, AiProviderConfig& out) {
  return settings_detail::IndexedRecord<kSchema>::read(r, out);
}

void write_json(json::Writer& w, const AiProviderConfig& value) {
  json::write_record(w, value, kSchema);
}
std::string describe_json(json::TypeScript& ts, const AiProviderConfig*) {
  return json::describe_record(ts, kSchema);
}

json::Result<std::vector<AiProviderConfig>> AiProviderConfig::list_from_value(
    const nlohmann::json& value) {
  return json::read_tree<std::vector<AiProviderConfig>>(value);
}

}  // namespace tvl_models
