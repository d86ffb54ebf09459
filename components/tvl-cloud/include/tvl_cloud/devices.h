#pragma once

// The account's library of the devices that take part in personal sync, as
// the service lists it. Read strictly (see account.h); written to the front
// end with the same keys in the same order, none as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_cloud {

struct PersonalDevice {
  std::string device_id;                  // "device_id"
  std::optional<std::string> machine_id;  // "machine_id"
  std::optional<std::string> name;        // "name"
  std::optional<std::int64_t>
      last_seen;  // "last_seen": the service's time stamp, passed on as it is

  bool operator==(const PersonalDevice&) const = default;
};

struct PersonalDeviceList {
  std::vector<PersonalDevice> devices;  // "devices": missing for none; null refused
  std::int64_t limit = 0;               // "limit": the service's, passed on as it is; 0 when missing

  bool operator==(const PersonalDeviceList&) const = default;
};

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalDevice& out);
void write_json(tvl_models::json::Writer& w, const PersonalDevice& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const PersonalDevice*);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalDeviceList& out);
void write_json(tvl_models::json::Writer& w, const PersonalDeviceList& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const PersonalDeviceList*);

}  // namespace tvl_cloud
