#include "tvl_models/cloud_state.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using PersonalGist = PersonalGistState;
constexpr auto kGistSchema = json::schema<PersonalGist>(
    "PersonalGistState",
    json::required("snippetId", &PersonalGist::snippet_id),
    json::required("cloudVersion", &PersonalGist::cloud_version),
    json::required("checksum", &PersonalGist::checksum),
    json::defaulted("remoteChecksum", &PersonalGist::remote_checksum));

using PersonalGroup = PersonalGroupState;
constexpr auto kGroupSchema = json::schema<PersonalGroup>(
    "PersonalGroupState",
    json::required("groupId", &PersonalGroup::group_id),
    json::required("checksum", &PersonalGroup::checksum),
    json::defaulted("title", &PersonalGroup::title),
    json::defaulted("parentId", &PersonalGroup::parent_id),
    json::defaulted("prefix", &PersonalGroup::prefix),
    json::defaulted("sort", &PersonalGroup::sort),
    json::defaulted("hasSnapshot", &PersonalGroup::has_snapshot));

using PersonalOrder = PersonalParentOrderState;
constexpr auto kOrderSchema = json::schema<PersonalOrder>(
    "PersonalParentOrderState",
    json::required("parentKey", &PersonalOrder::parent_key),
    json::required("checksum", &PersonalOrder::checksum),
    json::defaulted("rev", &PersonalOrder::rev));

using SharedGroup = SharedGroupState;
constexpr auto kSharedSchema = json::schema<SharedGroup>(
    "SharedGroupState",
    json::required("groupId", &SharedGroup::group_id),
    json::optional("orgId", &SharedGroup::org_id),
    json::required("title", &SharedGroup::title),
    json::required("abbrPrefix", &SharedGroup::abbr_prefix),
    json::required("serverVersion", &SharedGroup::server_version),
    json::required("myLevel", &SharedGroup::my_level),
    json::defaulted("overlayPrefix", &SharedGroup::overlay_prefix).omitted_when_none(),
    json::defaulted("overlayExpandIn", &SharedGroup::overlay_expand_in).omitted_when_none());

}  // namespace

json::Result<void> read_json(json::Reader& r, PersonalGistState& out) {
  return json::read_record(r, out, kGistSchema);
}
void write_json(json::Writer& w, const PersonalGistState& value) {
  json::write_record(w, value, kGistSchema);
}

json::Result<void> read_json(json::Reader& r, PersonalGroupState& out) {
  return json::read_record(r, out, kGroupSchema);
}
void write_json(json::Writer& w, const PersonalGroupState& value) {
  json::write_record(w, value, kGroupSchema);
}

json::Result<void> read_json(json::Reader& r, PersonalParentOrderState& out) {
  return json::read_record(r, out, kOrderSchema);
}
void write_json(json::Writer& w, const PersonalParentOrderState& value) {
  json::write_record(w, value, kOrderSchema);
}

json::Result<void> read_json(json::Reader& r, SharedGroupState& out) {
  return json::read_record(r, out, kSharedSchema);
}
void write_json(json::Writer& w, const SharedGroupState& value) {
  json::write_record(w, value, kSharedSchema);
}
std::string describe_json(json::TypeScript& ts, const SharedGroupState*) {
  return json::describe_record(ts, kSharedSchema);
}

json::Result<PersonalGistState> PersonalGistState::from_json(std::string_view text) {
  return json::read_text<PersonalGistState>(text);
}
std::string PersonalGistState::serialize() const { return json::write_text(*this); }

json::Result<PersonalGroupState> PersonalGroupState::from_json(std::string_view text) {
  return json::read_text<PersonalGroupState>(text);
}
std::string PersonalGroupState::serialize() const { return json::write_text(*this); }

json::Result<PersonalParentOrderState> PersonalParentOrderState::from_json(std::string_view text) {
  return json::read_text<PersonalParentOrderState>(text);
}
std::string PersonalParentOrderState::serialize() const { return json::write_text(*this); }

json::Result<SharedGroupState> SharedGroupState::from_json(std::string_view text) {
  return json::read_text<SharedGroupState>(text);
}
std::string SharedGroupState::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models
