#include "tvl_models/voice_payloads.h"

#include <array>

#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 6> kPermissionNames = {
    "granted", "denied", "notDetermined", "restricted", "notApplicable", "noDevice"};

using L = LocalAsrDownloadProgress;
constexpr auto kProgressSchema = json::schema<L>(
    "LocalAsrDownloadProgress",
    json::required("phase", &L::phase),
    json::required("bytes", &L::bytes),
    json::optional("total", &L::total),
    json::required("file", &L::file));

using A = AudioConditionReport;
constexpr auto kConditionSchema = json::schema<A>(
    "AudioConditionReport",
    json::required("peakBefore", &A::peak_before),
    json::required("peakAfter", &A::peak_after),
    json::required("dcOffset", &A::dc_offset),
    json::required("gainDb", &A::gain_db),
    json::required("gainApplied", &A::gain_applied));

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
