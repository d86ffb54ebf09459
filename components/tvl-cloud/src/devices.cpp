#include "tvl_cloud/devices.h"

#include <nlohmann/json.hpp>

#include "route.h"
#include "tvl_cloud/client.h"
#include "tvl_db/settings.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;

constexpr std::string_view kDevices = "/sync/library/devices";
// What this program calls itself in the device library.
constexpr std::string_view kDeviceName = "Tavrel";

using Device = PersonalDevice;
constexpr auto kDeviceSchema = json::schema<Device>(
    "PersonalDevice", json::required("device_id", &Device::device_id),
    json::optional("machine_id", &Device::machine_id), json::optional("name", &Device::name),
    json::optional("last_seen", &Device::last_seen));
constexpr auto kListSchema = json::schema<PersonalDeviceList>(
    "PersonalDeviceList", json::defaulted("devices", &PersonalDeviceList::devices),
    json::defaulted("limit", &PersonalDeviceList::limit));

}  // namespace

json::Result<void> read_json(json::Reader& r, PersonalDevice& out) {
  return json::read_record(r, out, kDeviceSchema);
}
void write_json(json::Writer& w, const PersonalDevice& value) {
  json::write_record(w, value, kDeviceSchema);
}
std::string describe_json(json::TypeScript& ts, const PersonalDevice*) {
  return json::describe_record(ts, kDeviceSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalDeviceList& out) {
  return json::read_record(r, out, kListSchema);
}
void write_json(json::Writer& w, const PersonalDeviceList& value) {
  json::write_record(w, value, kListSchema);
}
std::string describe_json(json::TypeScript& ts, const PersonalDeviceList*) {
  return json::describe_record(ts, kListSchema);
}

CloudResult<void> TvlCloudClient::register_device(tvl_db::Settings& settings,
                                                  tvl_cloud::endpoint::Endpoint& endpoint) {
  auto config = settings.get_config();
  if (!config) return std::unexpected(CloudError::from(config.error()));
  if (!config->cloud_token_present()) return {};
  auto client = client_from_config(settings, endpoint);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::string device_id = tvl_cloud::personal::device_id_from_machine(config->machine_id);
  if (auto ready = client->need_token(); !ready) return ready;
  if (auto valid = validate_id(device_id); !valid) return valid;
  const nlohmann::ordered_json body = {
      {"device_id", device_id}, {"machine_id", device_id}, {"name", kDeviceName}};
  auto answer = client->fetch("PUT", kDevices, body.dump());
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto json = detail::decode<detail::AnyJson>(*answer, kDevices); !json) {
    return std::unexpected(std::move(json.error()));
  }
  return {};
}

CloudResult<PersonalDeviceList> TvlCloudClient::list_devices() const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  auto body = fetch("GET", kDevices, std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  return detail::decode<PersonalDeviceList>(*body, kDevices);
}

CloudResult<void> TvlCloudClient::unbind_device(std::string_view device_id) const {
  if (auto ready = need_token(); !ready) return ready;
  if (auto valid = validate_id(device_id); !valid) return valid;
  return remove(std::string(kDevices) + "/" + std::string(device_id), false);
}

}  // namespace tvl_cloud
