#include "tvl_cloud/account.h"

#include "route.h"
#include "tvl_cloud/client.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;

constexpr auto kAccountSchema = json::schema<MeAccount>(
    "MeAccount", json::required("id", &MeAccount::id), json::required("email", &MeAccount::email),
    json::optional("name", &MeAccount::name));
constexpr auto kEnvelopeSchema =
    json::schema<MeEnvelope>("MeEnvelope", json::required("account", &MeEnvelope::account));
constexpr auto kMeSchema = json::schema<CloudMe>("CloudMe", json::optional("id", &CloudMe::id),
                                                 json::required("email", &CloudMe::email),
                                                 json::optional("name", &CloudMe::name));
constexpr auto kDeviceCodeSchema = json::schema<DeviceCodeResponse>(
    "DeviceCodeResponse", json::required("device_code", &DeviceCodeResponse::device_code),
    json::required("user_code", &DeviceCodeResponse::user_code),
    json::required("verification_url", &DeviceCodeResponse::verification_url));

}  // namespace

json::Result<void> read_json(json::Reader& r, MeAccount& out) {
  return json::read_record(r, out, kAccountSchema);
}
json::Result<void> read_json(json::Reader& r, MeEnvelope& out) {
  return json::read_record(r, out, kEnvelopeSchema);
}
json::Result<void> read_json(json::Reader& r, DeviceCodeResponse& out) {
  return json::read_record(r, out, kDeviceCodeSchema);
}
void write_json(json::Writer& w, const CloudMe& value) {
  json::write_record(w, value, kMeSchema);
}
std::string describe_json(json::TypeScript& ts, const CloudMe*) { return json::describe_record(ts, kMeSchema); }

CloudResult<CloudMe> TvlCloudClient::me() const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  auto body = fetch("GET", "/me", std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  auto envelope = detail::decode<MeEnvelope>(*body, "/me");
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  MeAccount& account = envelope->account;
  return CloudMe{std::move(account.id), std::move(account.email), std::move(account.name)};
}

CloudResult<DeviceCodeResponse> TvlCloudClient::start_device_login() const {
  auto body = fetch("POST", "/auth/device/code", std::string("{}"));
  if (!body) return std::unexpected(std::move(body.error()));
  return detail::decode<DeviceCodeResponse>(*body, "/auth/device/code");
}

}  // namespace tvl_cloud
