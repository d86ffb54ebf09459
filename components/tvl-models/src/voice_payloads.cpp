#include "tvl_models/voice_payloads.h"

#include <array>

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

}  // namespace tvl_models
