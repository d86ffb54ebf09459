#include "tvl_models/voice_payloads.h"

#include <array>

#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 6> kPermissionNames = {
    "granted", "denied", "notDetermined", "restricted", "notApplicable", "noDevice"};

using DownloadProgress = LocalAsrDownloadProgress;
constexpr auto kProgressSchema = json::schema<DownloadProgress>(
    "LocalAsrDownloadProgress",
    json::required("phase", &DownloadProgress::phase),
    json::required("bytes", &DownloadProgress::bytes),
    json::optional("total", &DownloadProgress::total),
    json::required("file", &DownloadProgress::file));

using AudioReport = AudioConditionReport;
constexpr auto kConditionSchema = json::schema<AudioReport>(
    "AudioConditionReport",
    json::required("peakBefore", &AudioReport::peak_before),
    json::required("peakAfter", &AudioReport::peak_after),
    json::required("dcOffset", &AudioReport::dc_offset),
    json::required("gainDb", &AudioReport::gain_db),
    json::required("gainApplied", &AudioReport::gain_applied));

constexpr auto kStatusSchema = json::schema<LocalAsrStatus>(
    "LocalAsrStatus",
    json::required("supported", &LocalAsrStatus::supported),
    json::required("installed", &LocalAsrStatus::installed),
    json::required("enabled", &LocalAsrStatus::enabled),
    json::required("running", &LocalAsrStatus::running),
    json::required("downloading", &LocalAsrStatus::downloading),
    json::required("loading", &LocalAsrStatus::loading),
    json::optional("progress", &LocalAsrStatus::progress),
    json::required("model", &LocalAsrStatus::model),
    json::required("root", &LocalAsrStatus::root),
    json::required("keepAliveSecs", &LocalAsrStatus::keep_alive_secs),
    json::required("mirror", &LocalAsrStatus::mirror),
    json::optional("error", &LocalAsrStatus::error),
    json::required("engine", &LocalAsrStatus::engine),
    json::required("serverReady", &LocalAsrStatus::server_ready));

constexpr auto kProbeStatusSchema = json::schema<ProbeStatus>(
    "ProbeStatus",
    json::required("recording", &ProbeStatus::recording),
    json::required("transcribing", &ProbeStatus::transcribing),
    json::required("hasAudio", &ProbeStatus::has_audio),
    json::required("playing", &ProbeStatus::playing),
    json::required("durationMs", &ProbeStatus::duration_ms),
    json::optional("condition", &ProbeStatus::condition));

using Transcription = ProbeTranscription;
constexpr auto kTranscriptionSchema = json::schema<Transcription>(
    "ProbeTranscription",
    json::required("text", &Transcription::text),
    json::required("providerId", &Transcription::provider_id),
    json::optional("providerLabel", &Transcription::provider_label),
    json::required("model", &Transcription::model),
    json::optional("language", &Transcription::language),
    json::required("local", &Transcription::local),
    json::required("promptChars", &Transcription::prompt_chars),
    json::required("lexiconAttached", &Transcription::lexicon_attached),
    json::required("durationMs", &Transcription::duration_ms),
    json::required("elapsedMs", &Transcription::elapsed_ms),
    json::required("condition", &Transcription::condition));

constexpr auto kScoreSchema = json::schema<ProbeScore>(
    "ProbeScore",
    json::required("accuracy", &ProbeScore::accuracy),
    json::required("cer", &ProbeScore::cer),
    json::required("distance", &ProbeScore::distance),
    json::required("refChars", &ProbeScore::ref_chars),
    json::required("hypChars", &ProbeScore::hyp_chars));

}  // namespace

std::string_view to_string(MicrophonePermission value) {
  return kPermissionNames[static_cast<std::size_t>(value)];
}

void write_json(json::Writer& w, MicrophonePermission value) {
  json::write_enum(w, value, kPermissionNames);
}

void write_json(json::Writer& w, const LocalAsrDownloadProgress& value) {
  json::write_record(w, value, kProgressSchema);
}

void write_json(json::Writer& w, const AudioConditionReport& value) {
  json::write_record(w, value, kConditionSchema);
}

void write_json(json::Writer& w, const LocalAsrStatus& value) { json::write_record(w, value, kStatusSchema); }
void write_json(json::Writer& w, const ProbeStatus& value) { json::write_record(w, value, kProbeStatusSchema); }
void write_json(json::Writer& w, const ProbeTranscription& value) {
  json::write_record(w, value, kTranscriptionSchema);
}
void write_json(json::Writer& w, const ProbeScore& value) { json::write_record(w, value, kScoreSchema); }

std::string describe_json(json::TypeScript&, const MicrophonePermission*) {
  return json::describe_enum(kPermissionNames);
}
std::string describe_json(json::TypeScript& ts, const LocalAsrDownloadProgress*) {
  return json::describe_record(ts, kProgressSchema);
}
std::string describe_json(json::TypeScript& ts, const AudioConditionReport*) {
  return json::describe_record(ts, kConditionSchema);
}
std::string describe_json(json::TypeScript& ts, const LocalAsrStatus*) { return json::describe_record(ts, kStatusSchema); }
std::string describe_json(json::TypeScript& ts, const ProbeStatus*) {
  return json::describe_record(ts, kProbeStatusSchema);
}
std::string describe_json(json::TypeScript& ts, const ProbeTranscription*) {
  return json::describe_record(ts, kTranscriptionSchema);
}
std::string describe_json(json::TypeScript& ts, const ProbeScore*) { return json::describe_record(ts, kScoreSchema); }

}  // namespace tvl_models
