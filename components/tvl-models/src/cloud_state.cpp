#include "tvl_models/cloud_state.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using G = PersonalGistState;
constexpr auto kGistSchema = json::schema<G>(
    "PersonalGistState",
    json::required("snippetId", &G::snippet_id),
    json::required("cloudVersion", &G::cloud_version),
    json::required("checksum", &G::checksum),
    json::defaulted("remoteChecksum", &G::remote_checksum));

using P = PersonalGroupState;
constexpr auto kGroupSchema = json::schema<P>(
    "PersonalGroupState",
    json::required("groupId", &P::group_id),
    json::required("checksum", &P::checksum),
    json::defaulted("title", &P::title),
    json::defaulted("parentId", &P::parent_id),
    json::defaulted("prefix", &P::prefix),
    json::defaulted("sort", &P::sort),
    json::defaulted("hasSnapshot", &P::has_snapshot));

using O = PersonalParentOrderState;
constexpr auto kOrderSchema = json::schema<O>(
    "PersonalParentOrderState",
    json::required("parentKey", &O::parent_key),
    json::required("checksum", &O::checksum),
    json::defaulted("rev", &O::rev));

using S = SharedGroupState;
constexpr auto kSharedSchema = json::schema<S>(
    "SharedGroupState",
    json::required("groupId", &S::group_id),
    json::optional("orgId", &S::org_id),
    json::required("title", &S::title),
    json::required("abbrPrefix", &S::abbr_prefix),
    json::required("serverVersion", &S::server_version),
    json::required("myLevel", &S::my_level),
    json::defaulted("overlayPrefix", &S::overlay_prefix).omitted_when_none(),
    json::defaulted("overlayExpandIn", &S::overlay_expand_in).omitted_when_none());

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
