#include "tvl_cloud/personal.h"
#include "tvl_models/json/record.h"

// The field tables of the personal sync's answer records, apart from the
// requests that read them: the fuzz build reads answers through them alone.

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;

using G = PersonalGistDir;
constexpr auto kGistDirSchema = json::schema<G>(
    "PersonalGistDir", json::required("snippet_id", &G::snippet_id),
    json::defaulted("title", &G::title), json::defaulted("abbr", &G::abbr),
    json::defaulted("group_id", &G::group_id),
    json::defaulted("current_version", &G::current_version),
    json::optional("checksum", &G::checksum), json::defaulted("byte_size", &G::byte_size),
    json::defaulted("updated_at", &G::updated_at), json::optional("deleted_at", &G::deleted_at),
    json::defaulted("moved_to_shared_group_id", &G::moved_to_shared_group_id));

using R = PersonalGroupDir;
constexpr auto kGroupDirSchema = json::schema<R>(
    "PersonalGroupDir", json::required("group_id", &R::group_id),
    json::defaulted("title", &R::title), json::optional("parent_id", &R::parent_id),
    json::defaulted("sort", &R::sort), json::defaulted("updated_at", &R::updated_at),
    json::optional("deleted_at", &R::deleted_at),
    json::defaulted("moved_to_shared_group_id", &R::moved_to_shared_group_id));

using O = PersonalParentOrderDir;
constexpr auto kOrderDirSchema =
    json::schema<O>("PersonalParentOrderDir", json::optional("parent_id", &O::parent_id),
                    json::defaulted("child_ids", &O::child_ids), json::defaulted("rev", &O::rev),
                    json::defaulted("updated_at", &O::updated_at));

constexpr auto kDeletedSchema = json::schema<PersonalDeleted>(
    "PersonalDeleted", json::required("snippet_id", &PersonalDeleted::snippet_id),
    json::defaulted("updated_at", &PersonalDeleted::updated_at));

using L = PersonalPullResponse;
constexpr auto kPersonalPullSchema = json::schema<L>(
    "PersonalPullResponse", json::defaulted("snippets", &L::snippets),
    json::defaulted("groups", &L::groups), json::defaulted("orders", &L::orders),
    json::defaulted("deleted", &L::deleted), json::optional("next_cursor", &L::next_cursor),
    json::optional("next_group_cursor", &L::next_group_cursor),
    json::defaulted("next_order_cursor", &L::next_order_cursor));

using D = PersonalGistDetail;
constexpr auto kDetailSchema = json::schema<D>(
    "PersonalGistDetail", json::required("snippet_id", &D::snippet_id),
    json::defaulted("current_version", &D::current_version),
    json::optional("checksum", &D::checksum), json::required("content", &D::content));

using U = PersonalPutResponse;
constexpr auto kPutSchema = json::schema<U>(
    "PersonalPutResponse", json::optional("snippet_id", &U::snippet_id),
    json::optional("version", &U::version), json::optional("checksum", &U::checksum),
    json::defaulted("skipped", &U::skipped));

constexpr auto kOrderPutSchema = json::schema<PersonalOrderPutResponse>(
    "PersonalOrderPutResponse", json::optional("rev", &PersonalOrderPutResponse::rev),
    json::optional("parent_id", &PersonalOrderPutResponse::parent_id));

}  // namespace

json::Result<void> read_json(json::Reader& r, PersonalGistDir& out) {
  return json::read_record(r, out, kGistDirSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalGroupDir& out) {
  return json::read_record(r, out, kGroupDirSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalParentOrderDir& out) {
  return json::read_record(r, out, kOrderDirSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalDeleted& out) {
  return json::read_record(r, out, kDeletedSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalPullResponse& out) {
  return json::read_record(r, out, kPersonalPullSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalGistDetail& out) {
  return json::read_record(r, out, kDetailSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalPutResponse& out) {
  return json::read_record(r, out, kPutSchema);
}
json::Result<void> read_json(json::Reader& r, PersonalOrderPutResponse& out) {
  return json::read_record(r, out, kOrderPutSchema);
}

}  // namespace tvl_cloud
