#pragma once

// A snippet file offered as a pill during voice dictation. Only written.

#include <string>

#include "tvl_models/json/writer.h"

namespace tvl_models {

struct VoiceCandidatePill {
  std::string file_key;  // "fileKey": handed back when the pill is picked
  std::string label;     // "label"

  bool operator==(const VoiceCandidatePill&) const = default;
};

void write_json(json::Writer& w, const VoiceCandidatePill& value);

}  // namespace tvl_models
