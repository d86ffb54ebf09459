#pragma once

// The signed-in account and the start of a device-code sign-in, as the
// service answers them, and the account summary the front end shows.
// Every record here is read strictly: keys matched exactly, unknown keys
// skipped, a key given twice refused, an optional text also taking null,
// nothing but white space after the value.

#include <optional>
#include <string>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_cloud {

// The body of /me is `{"account": MeAccount}`.
struct MeAccount {
  std::string id;                   // "id"
  std::string email;                // "email"
  std::optional<std::string> name;  // "name": null or missing for none

  bool operator==(const MeAccount&) const = default;
};

struct MeEnvelope {
  MeAccount account;  // "account"

  bool operator==(const MeEnvelope&) const = default;
};

// The account summary; written to the front end as one compact object
// {"id","email","name"}, none as null.
struct CloudMe {
  std::optional<std::string> id;
  std::string email;
  std::optional<std::string> name;

  bool operator==(const CloudMe&) const = default;
};

// The answer of /auth/device/code. Nothing else of it (no expiry, no poll
// interval) is read; the texts may be empty.
struct DeviceCodeResponse {
  std::string device_code;       // "device_code"
  std::string user_code;         // "user_code": what the user confirms on the page
  std::string verification_url;  // "verification_url": as the service gives it, unchecked

  bool operator==(const DeviceCodeResponse&) const = default;
};

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, MeAccount& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, MeEnvelope& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, DeviceCodeResponse& out);
void write_json(tvl_models::json::Writer& w, const CloudMe& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const CloudMe*);

}  // namespace tvl_cloud
