#pragma once

// The account's organisations and an organisation's teams, as the service
// lists them in their envelopes ({"orgs": […]}, {"teams": […]}, neither
// list missing nor null). Read strictly (see account.h); a list is written
// to the front end as a compact array, the service's order kept.

#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_cloud {

struct CloudOrg {
  std::string id;                   // "id"
  std::string name;                 // "name"
  std::optional<std::string> role;  // "role": the account's role, as the service names it

  bool operator==(const CloudOrg&) const = default;
};

struct CloudTeam {
  std::string id;    // "id": what sharing a group with one team names
  std::string name;  // "name"

  bool operator==(const CloudTeam&) const = default;
};

struct OrgsEnvelope {
  std::vector<CloudOrg> orgs;  // "orgs"
};

struct TeamsEnvelope {
  std::vector<CloudTeam> teams;  // "teams"
};

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, CloudOrg& out);
void write_json(tvl_models::json::Writer& w, const CloudOrg& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const CloudOrg*);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, CloudTeam& out);
void write_json(tvl_models::json::Writer& w, const CloudTeam& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const CloudTeam*);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OrgsEnvelope& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, TeamsEnvelope& out);

}  // namespace tvl_cloud
