#pragma once

// One cloud speech-recognition service for voice dictation. Every field is
// plain text: a blank `endpoint` makes the entry unusable, a blank `model`
// means "whisper-1", a blank `language` sends no hint. The ids "local-qwen3"
// and "local-sherpa" name the local engines and never stand in this list.

#include <string>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct VoiceAsrConfig {
  std::string id;        // "id": named by `voiceDefaultAsrProvider`
  std::string name;      // "name"
  std::string kind;      // "kind": which vendor's variant of the interface
  std::string endpoint;  // "endpoint"
  std::string api_key;   // "apiKey": credential, never logged; emptied in remote back-ups
  std::string model;     // "model"
  std::string language;  // "language"

  bool operator==(const VoiceAsrConfig&) const = default;
};

// Object form: `id` required, every other key "" when absent (null is of the
// wrong type everywhere). Array form: at least the `id`, at most 7 values.
json::Result<void> read_json(json::Reader& r, VoiceAsrConfig& out);
void write_json(json::Writer& w, const VoiceAsrConfig& value);
std::string describe_json(json::TypeScript& ts, const VoiceAsrConfig*);

}  // namespace tvl_models
