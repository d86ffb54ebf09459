#pragma once

// Replies and event payloads of voice dictation: the microphone permission,
// the progress of the local speech engine's download and the engines'
// status, and the microphone test's conditioning report, status,
// transcription and score. Only written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/json/describe_fwd.h"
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

// "voice_local_asr_status".
struct LocalAsrStatus {
  bool supported = false;                           // "supported"
  bool installed = false;                           // "installed"
  bool enabled = false;                             // "enabled"
  bool running = false;                             // "running"
  bool downloading = false;                         // "downloading"
  bool loading = false;                             // "loading"
  std::optional<LocalAsrDownloadProgress> progress;  // "progress": null before the first
  std::string model;                                // "model"
  std::string root;                                 // "root": "" when unknown
  std::uint32_t keep_alive_secs = 180;              // "keepAliveSecs"
  std::string mirror;                               // "mirror"
  std::optional<std::string> error;                 // "error"
  std::string engine;                               // "engine"
  bool server_ready = false;                        // "serverReady"

  bool operator==(const LocalAsrStatus&) const = default;
};

// "voice_probe_status".
struct ProbeStatus {
  bool recording = false;                         // "recording"
  bool transcribing = false;                      // "transcribing"
  bool has_audio = false;                         // "hasAudio"
  bool playing = false;                           // "playing"
  std::uint64_t duration_ms = 0;                  // "durationMs": 0 without audio
  std::optional<AudioConditionReport> condition;  // "condition": null without audio

  bool operator==(const ProbeStatus&) const = default;
};

// "voice_probe_transcribe".
struct ProbeTranscription {
  std::string text;                           // "text"
  std::string provider_id;                    // "providerId": as given
  std::optional<std::string> provider_label;  // "providerLabel"
  std::string model;                          // "model"
  std::optional<std::string> language;        // "language"
  bool local = false;                         // "local"
  std::uint64_t prompt_chars = 0;             // "promptChars"
  bool lexicon_attached = false;              // "lexiconAttached"
  std::uint64_t duration_ms = 0;              // "durationMs": the clip's
  std::uint64_t elapsed_ms = 0;               // "elapsedMs": the request's
  AudioConditionReport condition;             // "condition"

  bool operator==(const ProbeTranscription&) const = default;
};

// "voice_probe_score".
struct ProbeScore {
  float accuracy = 1;           // "accuracy": 1 - cer, within 0..1
  float cer = 0;                // "cer": above 1 for a long hypothesis
  std::uint32_t distance = 0;   // "distance"
  std::uint32_t ref_chars = 0;  // "refChars"
  std::uint32_t hyp_chars = 0;  // "hypChars"

  bool operator==(const ProbeScore&) const = default;
};

void write_json(json::Writer& w, MicrophonePermission value);
void write_json(json::Writer& w, const LocalAsrDownloadProgress& value);
void write_json(json::Writer& w, const AudioConditionReport& value);
void write_json(json::Writer& w, const LocalAsrStatus& value);
void write_json(json::Writer& w, const ProbeStatus& value);
void write_json(json::Writer& w, const ProbeTranscription& value);
void write_json(json::Writer& w, const ProbeScore& value);
std::string describe_json(json::TypeScript& ts, const MicrophonePermission*);
std::string describe_json(json::TypeScript& ts, const LocalAsrDownloadProgress*);
std::string describe_json(json::TypeScript& ts, const AudioConditionReport*);
std::string describe_json(json::TypeScript& ts, const LocalAsrStatus*);
std::string describe_json(json::TypeScript& ts, const ProbeStatus*);
std::string describe_json(json::TypeScript& ts, const ProbeTranscription*);
std::string describe_json(json::TypeScript& ts, const ProbeScore*);

}  // namespace tvl_models
