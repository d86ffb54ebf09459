#include "tvl_models/voice_asr_config.h"

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using VoiceAsr = VoiceAsrConfig;

constexpr auto kVoiceAsrSchema = json::schema<VoiceAsr>(
    "VoiceAsrConfig",
    json::required("id", &VoiceAsr::id),
    json::defaulted("name", &VoiceAsr::name),
    json::defaulted("kind", &VoiceAsr::kind),
    json::defaulted("endpoint", &VoiceAsr::endpoint),
    json::defaulted("apiKey", &VoiceAsr::api_key),
    json::defaulted("model", &VoiceAsr::model),
    json::defaulted("language", &VoiceAsr::language));

}  // namespace

json::Result<void> read_json(json::Reader& r, VoiceAsrConfig& out) {
  return settings_detail::IndexedRecord<kVoiceAsrSchema>::read(r, out);
}

void write_json(json::Writer& w, const VoiceAsrConfig& value) {
  json::write_record(w, value, kVoiceAsrSchema);
}
std::string describe_json(json::TypeScript& ts, const VoiceAsrConfig*) {
  return json::describe_record(ts, kVoiceAsrSchema);
}

}  // namespace tvl_models
