#include "tvl_models/cloud_events.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kLoginSchema = json::schema<DeviceLoginStart>(
    "DeviceLoginStart",
    json::required("deviceCode", &DeviceLoginStart::device_code),
    json::required("userCode", &DeviceLoginStart::user_code),
    json::required("verificationUrl", &DeviceLoginStart::verification_url));

constexpr auto kAuthSchema = json::schema<CloudAuthChanged>(
    "CloudAuthChanged",
    json::required("loggedIn", &CloudAuthChanged::logged_in),
    json::optional("error", &CloudAuthChanged::error).omitted_when_none());

constexpr auto kStartedSchema = json::schema<CloudSyncStarted>(
    "CloudSyncStarted", json::required("source", &CloudSyncStarted::source));

}  // namespace

void write_json(json::Writer& w, const DeviceLoginStart& value) {
  json::write_record(w, value, kLoginSchema);
}
std::string describe_json(json::TypeScript& ts, const DeviceLoginStart*) {
  return json::describe_record(ts, kLoginSchema);
}

void write_json(json::Writer& w, const CloudAuthChanged& value) {
  json::write_record(w, value, kAuthSchema);
}

void write_json(json::Writer& w, const CloudSyncStarted& value) {
  json::write_record(w, value, kStartedSchema);
}

}  // namespace tvl_models
