#include "tvl_models/description_encode.h"

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kDescriptionEncodeSchema = json::schema<DescriptionEncode>(
    "DescriptionEncode",
    json::defaulted("files", &DescriptionEncode::files),
    json::defaulted("tag", &DescriptionEncode::tag),
    json::defaulted("description", &DescriptionEncode::description),
    json::defaulted("key", &DescriptionEncode::key).omitted_when_none());

}  // namespace

json::Result<void> read_json(json::Reader& r, DescriptionEncode& out) {
  return json::read_record(r, out, kDescriptionEncodeSchema);
}

void write_json(json::Writer& w, const DescriptionEncode& value) {
  json::write_record(w, value, kDescriptionEncodeSchema);
}

json::Result<DescriptionEncode> DescriptionEncode::from_json(std::string_view text) {
  return json::read_text<DescriptionEncode>(text);
}

std::string DescriptionEncode::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models
