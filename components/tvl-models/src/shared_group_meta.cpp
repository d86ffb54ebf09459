#include "tvl_models/shared_group_meta.h"

#include <nlohmann/json.hpp>

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using Meta = SharedGroupMeta;
constexpr auto kMetaSchema = json::schema<Meta>(
    "SharedGroupMeta",
    json::required("group_id", &Meta::group_id),
    json::required("org_id", &Meta::org_id),
    json::required("title", &Meta::title),
    json::defaulted<json::NullAsEmptyTextCodec>("abbr_prefix", &Meta::abbr_prefix),
    json::required("current_version", &Meta::current_version),
    json::required("my_level", &Meta::my_level));

// The first shape: `groups` required, other members skipped.
constexpr auto kEnvelopeSchema = json::schema<SyncGroupsWire>(
    "SyncGroupsWire",
    json::required("groups", &SyncGroupsWire::groups));

constexpr std::string_view kNoShape = "data did not match any variant of untagged enum SyncGroupsWire";

bool is_malformed_text(const json::JsonError& error) {
  using Kind = json::JsonError::Kind;
  return error.kind() == Kind::kEof || error.kind() == Kind::kSyntax ||
         error.kind() == Kind::kRecursionLimit;
}

}  // namespace

json::Result<void> read_json(json::Reader& r, SharedGroupMeta& out) {
  return json::read_record(r, out, kMetaSchema);
}

void write_json(json::Writer& w, const SharedGroupMeta& value) {
  json::write_record(w, value, kMetaSchema);
}

json::Result<std::vector<SharedGroupMeta>> SharedGroupMeta::list_from_value(
    const nlohmann::json& array) {
  return json::read_tree<std::vector<SharedGroupMeta>>(array);
}

// Each shape is read only where its JSON kind fits (an object for the first,
// an array for the second), which is where trying them in order would have
// succeeded; every other outcome is the one error of the untagged answer.
json::Result<void> read_json(json::Reader& r, SyncGroupsWire& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  json::Result<void> status;
  if (*kind == json::ValueKind::kObject) {
    status = json::read_record(r, out, kEnvelopeSchema);
  } else if (*kind == json::ValueKind::kArray) {
    status = json::Codec<std::vector<SharedGroupMeta>>::read(r, out.groups);
  } else {
    if (auto skipped = r.skip(); !skipped) return skipped;
    status = std::unexpected(r.error(json::JsonError::Kind::kInvalidType, std::string(kNoShape)));
  }
  if (!status && !is_malformed_text(status.error())) {
    return std::unexpected(r.error(json::JsonError::Kind::kInvalidType, std::string(kNoShape)));
  }
  return status;
}

json::Result<SyncGroupsWire> SyncGroupsWire::from_json(std::string_view text) {
  // The whole body is parsed first, so that malformed JSON anywhere in it is
  // told as such rather than as an answer of the wrong shape.
  auto tree = json::parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return from_value(*tree);
}

json::Result<SyncGroupsWire> SyncGroupsWire::from_value(const nlohmann::json& value) {
  return json::read_tree<SyncGroupsWire>(value);
}

}  // namespace tvl_models
