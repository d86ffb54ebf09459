#include "tvl_models/group.h"

#include "library_fields.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

using fields::kGroupSchema;

namespace {

constexpr auto kTreeRowSchema = json::schema<GroupTreeRow>(
    "GroupTreeRow",
    json::required("group", &GroupTreeRow::group),
    json::required("depth", &GroupTreeRow::depth),
    json::required("hasSubgroups", &GroupTreeRow::has_subgroups),
    json::required("snippetCount", &GroupTreeRow::snippet_count));

constexpr auto kTreeHeadSchema = json::schema<GroupTreeHead>(
    "GroupTreeHead",
    json::required("root", &GroupTreeHead::root),
    json::required("rows", &GroupTreeHead::rows),
    json::required("expected", &GroupTreeHead::expected));

}  // namespace

Group::Boundary Group::boundary() const {
  if (!expand_when) return Boundary::kSettings;
  const std::string& rule = *expand_when;
  if (rule == "any") return Boundary::kAny;
  if (rule == "space" || rule == "whitespace") return Boundary::kWhitespace;
  if (rule == "punct" || rule == "non_alnum" || rule == "non-alnum") return Boundary::kNonAlnum;
  return Boundary::kSettings;
}

json::Result<void> read_json(json::Reader& r, Group& out) {
  return json::read_record(r, out, kGroupSchema);
}

void write_json(json::Writer& w, const Group& value) { json::write_record(w, value, kGroupSchema); }
std::string describe_json(json::TypeScript& ts, const Group*) {
  return json::describe_record(ts, kGroupSchema);
}

void write_json(json::Writer& w, const GroupTreeRow& value) {
  json::write_record(w, value, kTreeRowSchema);
}
std::string describe_json(json::TypeScript& ts, const GroupTreeRow*) {
  return json::describe_record(ts, kTreeRowSchema);
}

void write_json(json::Writer& w, const GroupTreeHead& value) {
  json::write_record(w, value, kTreeHeadSchema);
}
std::string describe_json(json::TypeScript& ts, const GroupTreeHead*) {
  return json::describe_record(ts, kTreeHeadSchema);
}

json::Result<Group> Group::from_json(std::string_view text) { return json::read_text<Group>(text); }

json::Result<Group> Group::from_value(const nlohmann::json& value) {
  return json::read_tree<Group>(value);
}

std::string Group::serialize() const { return json::write_text(*this); }

nlohmann::json Group::to_value() const { return json::write_tree(*this); }

}  // namespace tvl_models
