#include "tvl_models/voice_candidate_pill.h"

namespace tvl_models {

void write_json(json::Writer& w, const VoiceCandidatePill& value) {
  w.begin_object();
  w.key("fileKey");
  w.string(value.file_key);
  w.key("label");
  w.string(value.label);
  w.end_object();
}

}  // namespace tvl_models
