#pragma once

// Replies and event payloads of voice dictation: the microphone permission,
// the progress of the local speech engine's download, and the report of the
// microphone test's conditioning. Only written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/json/writer.h"

namespace tvl_models {

// Written as a bare JSON string: "granted", "denied", "notDetermined",
// "restricted", "notApplicable", "noDevice".
enum class MicrophonePermission { kGranted, kDenied, kNotDetermined, kRestricted, kNotApplicable, kNoDevice };

std::string_view to_string(MicrophonePermission value);

// "voice-local-asr:progress".
struct LocalAsrDownloadProgress {
  std::string phase;                   // "phase": the download step
  std::uint64_t bytes = 0;             // "bytes": received so far
  std::optional<std::uint64_t> total;  // "total": null when unknown
  std::string file;                    // "file": the file being fetched

  bool operator==(const LocalAsrDownloadProgress&) const = default;
};

// Levels before and after conditioning; a value that is not finite is
// written as null.
struct AudioConditionReport {
  float peak_before = 0;      // "peakBefore"
  float peak_after = 0;       // "peakAfter"
  float dc_offset = 0;        // "dcOffset"
  float gain_db = 0;          // "gainDb"
  bool gain_applied = false;  // "gainApplied"

  bool operator==(const AudioConditionReport&) const = default;
};

void write_json(json::Writer& w, MicrophonePermission value);
void write_json(json::Writer& w, const LocalAsrDownloadProgress& value);
void write_json(json::Writer& w, const AudioConditionReport& value);

}  // namespace tvl_models
