#include "tvl_cloud/shared_groups.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "orvane_utils/text.h"
#include "route.h"
#include "tvl_cloud/client.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/json/record.h"

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;
using Kind = json::JsonError::Kind;

constexpr auto kGrantSchema = json::schema<AclGrant>(
    "AclGrant", json::required("subject_type", &AclGrant::subject_type),
    json::required("subject_id", &AclGrant::subject_id), json::required("level", &AclGrant::level));
constexpr auto kCreateSchema = json::schema<CreateGroupRequest>(
    "CreateGroupRequest", json::required("title", &CreateGroupRequest::title),
    json::optional("abbr_prefix", &CreateGroupRequest::abbr_prefix).omitted_when_none(),
    json::optional("acl", &CreateGroupRequest::acl).omitted_when_none());

// In an object either id may be missing; an array must hold all three.
using I = CreateGroupInner;
constexpr auto kInnerSchema = json::schema<I>(
    "CreateGroupInner", json::defaulted("id", &I::id), json::defaulted("group_id", &I::group_id),
    json::optional("current_version", &I::current_version));
constexpr auto kInnerArraySchema = json::schema<I>(
    "CreateGroupInner", json::required("id", &I::id), json::required("group_id", &I::group_id),
    json::optional("current_version", &I::current_version));

// The first shape of the create answer: the group inside `group`.
struct NestedCreateGroup {
  CreateGroupInner group;
};
constexpr auto kNestedSchema = json::schema<NestedCreateGroup>(
    "CreateGroupWire", json::required("group", &NestedCreateGroup::group));

json::Result<void> read_json(json::Reader& r, NestedCreateGroup& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::ValueKind::kObject)
    return std::unexpected(r.invalid_type("struct CreateGroupWire"));
  return json::read_record(r, out, kNestedSchema);
}

constexpr auto kPutContentSchema = json::schema<PutContentResponse>(
    "PutContentResponse", json::required("version", &PutContentResponse::version));

constexpr auto kVersionSchema =
    json::schema<PullGroupVersion>("PullGroupVersion", json::required("id", &PullGroupVersion::id),
                                   json::required("version", &PullGroupVersion::version));

using Update = PullUpdate;
constexpr auto kUpdateSchema = json::schema<Update>(
    "PullUpdate", json::required("group_id", &Update::group_id),
    json::required("version", &Update::version), json::required("title", &Update::title),
    json::defaulted<json::NullAsEmptyTextCodec>("abbr_prefix", &Update::abbr_prefix));

constexpr auto kAclSchema =
    json::schema<AclEntry>("AclEntry", json::required("group_id", &AclEntry::group_id),
                           json::required("level", &AclEntry::level));

bool is_malformed(const json::JsonError& error) {
  return error.kind() == Kind::kEof || error.kind() == Kind::kSyntax ||
         error.kind() == Kind::kRecursionLimit;
}

// A revoked group: its id as a string, or an object with a `group_id`.
struct RevokedObject {
  std::string group_id;
};
constexpr auto kRevokedObjectSchema = json::schema<RevokedObject>(
    "variant RevokedItem::Obj", json::required("group_id", &RevokedObject::group_id));

struct RevokedItemCodec {
  static json::Result<void> read(json::Reader& r, std::string& out) {
    static constexpr std::string_view kNoVariant =
        "data did not match any variant of untagged enum RevokedItem";
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == json::ValueKind::kString) return r.take_string_into(out, "a string");
    json::Result<void> read;
    if (*kind == json::ValueKind::kObject) {
      RevokedObject object;
      read = json::read_record(r, object, kRevokedObjectSchema);
      if (read) {
        out = std::move(object.group_id);
        return {};
      }
    } else {
      read = r.skip();
    }
    if (!read && is_malformed(read.error())) return read;
    return std::unexpected(r.error(Kind::kInvalidType, std::string(kNoVariant)));
  }
  static void write(json::Writer& w, const std::string& value) { w.string(value); }
};

using P = PullResponse;
constexpr auto kPullSchema = json::schema<P>(
    "PullResponse", json::defaulted("updates", &P::updates),
    json::defaulted<json::ListCodec<std::string, RevokedItemCodec>>("revoked", &P::revoked),
    json::defaulted("acl", &P::acl));

}  // namespace

void write_json(json::Writer& w, const AclGrant& value) {
  json::write_record(w, value, kGrantSchema);
}
void write_json(json::Writer& w, const CreateGroupRequest& value) {
  json::write_record(w, value, kCreateSchema);
}

json::Result<void> read_json(json::Reader& r, CreateGroupInner& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  return json::read_record(r, out,
                           *kind == json::ValueKind::kArray ? kInnerArraySchema : kInnerSchema);
}

json::Result<void> read_json(json::Reader& r, PutContentResponse& out) {
  return json::read_record(r, out, kPutContentSchema);
}
void write_json(json::Writer& w, const PullGroupVersion& value) {
  json::write_record(w, value, kVersionSchema);
}
json::Result<void> read_json(json::Reader& r, PullUpdate& out) {
  return json::read_record(r, out, kUpdateSchema);
}
json::Result<void> read_json(json::Reader& r, AclEntry& out) {
  return json::read_record(r, out, kAclSchema);
}
json::Result<void> read_json(json::Reader& r, PullResponse& out) {
  return json::read_record(r, out, kPullSchema);
}

json::Result<CreateGroupInner> read_create_group_wire(std::string_view body) {
  // Text that is no JSON is told as such, not as an answer of neither shape.
  if (auto well_formed = json::read_text<detail::AnyJson>(body); !well_formed) {
    return std::unexpected(std::move(well_formed.error()));
  }
  if (auto nested = json::read_text<NestedCreateGroup>(body)) return std::move(nested->group);
  if (auto flat = json::read_text<CreateGroupInner>(body)) return std::move(*flat);
  return std::unexpected(json::JsonError(
      Kind::kInvalidType, "data did not match any variant of untagged enum CreateGroupWire"));
}

CreateGroupResponse into_response(CreateGroupInner inner) {
  return {inner.id.empty() ? std::move(inner.group_id) : std::move(inner.id),
          inner.current_version};
}

std::vector<PullGroupVersion> shared_pull_versions(
    const std::vector<tvl_models::SharedGroupMeta>& listed,
    const std::vector<tvl_models::SharedGroupState>& stored) {
  std::set<std::string, std::less<>> listed_ids;
  for (const auto& group : listed) listed_ids.insert(group.group_id);
  std::map<std::string, std::int64_t, std::less<>> held;
  for (const auto& state : stored) held.emplace(state.group_id, state.server_version);
  std::vector<PullGroupVersion> out;
  for (const auto& group : listed) {
    const auto found = held.find(group.group_id);
    out.push_back({group.group_id, found == held.end() ? 0 : found->second});
  }
  for (const auto& state : stored) {
    if (!listed_ids.contains(state.group_id)) out.push_back({state.group_id, state.server_version});
  }
  return out;
}

CloudResult<CreateGroupResponse> TvlCloudClient::create_org_group(
    std::string_view org_id, std::string_view title, std::string_view abbr_prefix,
    bool everyone_expand, const std::optional<std::string>& team_id) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (auto valid = validate_id(org_id); !valid) return std::unexpected(std::move(valid.error()));
  const std::string_view team = team_id ? orvane_utils::text::trim(*team_id) : std::string_view();
  if (!team.empty()) {
    if (auto valid = validate_id(team); !valid) return std::unexpected(std::move(valid.error()));
  }
  std::vector<AclGrant> grants;
  if (everyone_expand) grants.push_back({"everyone", "", "expand"});
  if (!team.empty()) grants.push_back({"team", std::string(team), "expand"});
  CreateGroupRequest request{std::string(title), std::nullopt, std::nullopt};
  if (!abbr_prefix.empty()) request.abbr_prefix = std::string(abbr_prefix);
  if (!grants.empty()) request.acl = std::move(grants);

  const std::string path = "/orgs/" + std::string(org_id) + "/groups";
  auto body = fetch("POST", path, json::write_text(request));
  if (!body) return std::unexpected(std::move(body.error()));
  auto inner = read_create_group_wire(*body);
  if (!inner) return std::unexpected(detail::decode_failure(path, inner.error()));
  return into_response(std::move(*inner));
}

CloudResult<std::int64_t> TvlCloudClient::put_group_content(std::string_view group_id,
                                                            std::int64_t base_version,
                                                            std::string_view content) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (auto valid = validate_id(group_id); !valid) return std::unexpected(std::move(valid.error()));
  const std::string path = "/groups/" + std::string(group_id) + "/content";
  auto body =
      fetch("PUT", fmt::format("{}?base_version={}", path, base_version), std::string(content));
  if (!body) return std::unexpected(std::move(body.error()));
  auto answer = detail::decode<PutContentResponse>(*body, path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer->version;
}

CloudResult<std::vector<tvl_models::SharedGroupMeta>> TvlCloudClient::list_sync_groups() const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  auto body = fetch("GET", "/sync/groups", std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  auto wire = tvl_models::SyncGroupsWire::from_json(*body);
  if (!wire) return std::unexpected(detail::decode_failure("/sync/groups", wire.error()));
  return std::move(wire->groups);
}

CloudResult<PullResponse> TvlCloudClient::shared_pull(
    const std::vector<PullGroupVersion>& versions) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (versions.empty()) return PullResponse{};
  json::TextWriter writer;
  writer.begin_object();
  writer.key("groups");
  json::Codec<std::vector<PullGroupVersion>>::write(writer, versions);
  writer.end_object();
  auto body = fetch("POST", "/sync/pull", std::move(writer).take());
  if (!body) return std::unexpected(std::move(body.error()));
  return detail::decode<PullResponse>(*body, "/sync/pull");
}

CloudResult<std::string> TvlCloudClient::get_group_content(std::string_view group_id) const {
  if (auto ready = need_token(); !ready) return std::unexpected(std::move(ready.error()));
  if (auto valid = validate_id(group_id); !valid) return std::unexpected(std::move(valid.error()));
  auto body = fetch("GET", "/groups/" + std::string(group_id) + "/content", std::nullopt);
  if (!body) return std::unexpected(std::move(body.error()));
  return tvl_db::to_valid_utf8(std::move(*body));
}

}  // namespace tvl_cloud
