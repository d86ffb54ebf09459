#pragma once

// The cloud sign-in reply and the payloads of the cloud events. Only
// written.

#include <optional>
#include <string>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// The reply of `cloud_login_start`.
struct DeviceLoginStart {
  std::string device_code;       // "deviceCode"
  std::string user_code;         // "userCode"
  std::string verification_url;  // "verificationUrl"

  bool operator==(const DeviceLoginStart&) const = default;
};

// The payload of "cloud-auth-changed": signed in, signed out, or the wait
// for sign-in ended.
struct CloudAuthChanged {
  bool logged_in = false;            // "loggedIn"
  std::optional<std::string> error;  // "error": left out when none

  bool operator==(const CloudAuthChanged&) const = default;
};

// The payload of "cloud-sync-started".
struct CloudSyncStarted {
  std::string source;  // "source": what started the run

  bool operator==(const CloudSyncStarted&) const = default;
};

void write_json(json::Writer& w, const DeviceLoginStart& value);
std::string describe_json(json::TypeScript& ts, const DeviceLoginStart*);
void write_json(json::Writer& w, const CloudAuthChanged& value);
void write_json(json::Writer& w, const CloudSyncStarted& value);

}  // namespace tvl_models
