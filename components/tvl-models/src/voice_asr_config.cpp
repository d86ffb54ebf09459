#include "tvl_models/voice_asr_config.h"

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using V = VoiceAsrConfig;

constexpr auto kSchema = json::schema<V>(
    "VoiceAsrConfig",
    json::required("id", &V::id),
    json::defaulted("name", &V::name),
    json::defaulted("kind", &V::kind),
    json::defaulted("endpoint", &V::endpoint),
    json::defaulted("apiKey", &V::api_key),
    json::defaulted("model", &V::model),
    json::defaulted("language", &V::language));

}  // namespace

json::Result<void> read_json(json::Reader& r, VoiceAsrConfig& out) {
  return settings_detail::IndexedRecord<kSchema>::read(r, out);
}

void write_json(json::Writer& w, const VoiceAsrConfig& value) { json::write_record(w, value, kSchema); }
std::string describe_json(json::TypeScript& ts, const VoiceAsrConfig*) {
  return json::describe_record(ts, kSchema);
}

}  // namespace tvl_models
