#include "tvl_cloud/orgs.h"

#include "route.h"
#include "tvl_cloud/client.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;

constexpr auto kOrgSchema = json::schema<CloudOrg>("CloudOrg", json::required("id", &CloudOrg::id),
                                                   json::required("name", &CloudOrg::name),
                                                   json::optional("role", &CloudOrg::role));
constexpr auto kTeamSchema = json::schema<CloudTeam>(
    "CloudTeam", json::required("id", &CloudTeam::id), json::required("name", &CloudTeam::name));
constexpr auto kOrgsSchema =
    json::schema<OrgsEnvelope>("OrgsEnvelope", json::required("orgs", &OrgsEnvelope::orgs));
constexpr auto kTeamsSchema =
    json::schema<TeamsEnvelope>("TeamsEnvelope", json::required("teams", &TeamsEnvelope::teams));

}  // namespace

json::Result<void> read_json(json::Reader& r, CloudOrg& out) {
  return json::read_record(r, out, kOrgSchema);
}
void write_json(json::Writer& w, const CloudOrg& value) {
  json::write_record(w, value, kOrgSchema);
}
std::string describe_json(json::TypeScript& ts, const CloudOrg*) { return json::describe_record(ts, kOrgSchema); }
json::Result<void> read_json(json::Reader& r, CloudTeam& out) {
  return json::read_record(r, out, kTeamSchema);
}
void write_json(json::Writer& w, const CloudTeam& value) {
  json::write_record(w, value, kTeamSchema);
}
std::string describe_json(json::TypeScript& ts, const CloudTeam*) { return json::describe_record(ts, kTeamSchema); }
json::Result<void> read_json(json::Reader& r, OrgsEnvelope& out) {
  return json::read_record(r, out, kOrgsSchema);
}
json::Result<void> read_json(json::Reader& r, TeamsEnvelope& out) {
  return json::read_record(r, out, kTeamsSchema);
}

CloudResult<std::vector<CloudOrg>> TvlCloudClient::list_orgs() const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  auto body = fetch("GET", "/me/orgs", std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  auto envelope = detail::decode<OrgsEnvelope>(*body, "/me/orgs");
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return std::move(envelope->orgs);
}

CloudResult<std::vector<CloudTeam>> TvlCloudClient::list_org_teams(std::string_view org_id) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (auto valid = validate_id(org_id); !valid) return std::unexpected(std::move(valid.error()));
  const std::string path = "/orgs/" + std::string(org_id) + "/teams";
  auto body = fetch("GET", path, std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  auto envelope = detail::decode<TeamsEnvelope>(*body, path);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return std::move(envelope->teams);
}

}  // namespace tvl_cloud
