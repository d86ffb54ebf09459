#include "tvl_models/expand_in.h"

#include "library_fields.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

using fields::kExpandInSchema;

ExpandIn::Scope ExpandIn::scope() const {
  if (type == "@") return value.empty() ? Scope::kEverywhere : Scope::kOnlyListed;
  if (type == "-") return value.empty() ? Scope::kEverywhere : Scope::kExceptListed;
  if (type == "^") return Scope::kNowhere;
  return Scope::kEverywhere;
}

json::Result<void> read_json(json::Reader& r, ExpandIn& out) {
  return json::read_record(r, out, kExpandInSchema);
}

void write_json(json::Writer& w, const ExpandIn& value) { json::write_record(w, value, kExpandInSchema); }
std::string describe_json(json::TypeScript& ts, const ExpandIn*) {
  return json::describe_record(ts, kExpandInSchema);
}

json::Result<ExpandIn> ExpandIn::from_json(std::string_view text) {
  return json::read_text<ExpandIn>(text);
}

json::Result<ExpandIn> ExpandIn::from_value(const nlohmann::json& value) {
  return json::read_tree<ExpandIn>(value);
}

std::string ExpandIn::serialize() const { return json::write_text(*this); }

nlohmann::json ExpandIn::to_value() const { return json::write_tree(*this); }

}  // namespace tvl_models
