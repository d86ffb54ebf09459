#include "tvl_models/custom_runtime.h"

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using Custom = CustomRuntime;

constexpr auto kCustomRuntimeSchema = json::schema<Custom>(
    "CustomRuntime",
    json::required("id", &Custom::id),
    json::required("name", &Custom::name),
    json::required("executable", &Custom::executable),
    json::required("args", &Custom::args),
    json::defaulted("fileExtension", &Custom::file_extension),
    json::defaulted("executeMode", &Custom::execute_mode, &default_execute_mode),
    json::defaulted("wrapperTemplate", &Custom::wrapper_template),
    json::defaulted("enabled", &Custom::enabled, [] { return true; }));

}  // namespace

std::string default_execute_mode() { return "inline"; }

json::Result<void> read_json(json::Reader& r, CustomRuntime& out) {
  return settings_detail::IndexedRecord<kCustomRuntimeSchema>::read(r, out);
}

void write_json(json::Writer& w, const CustomRuntime& value) {
  json::write_record(w, value, kCustomRuntimeSchema);
}
std::string describe_json(json::TypeScript& ts, const CustomRuntime*) {
  return json::describe_record(ts, kCustomRuntimeSchema);
}

}  // namespace tvl_models
