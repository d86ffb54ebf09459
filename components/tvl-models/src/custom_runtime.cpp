#include "tvl_models/custom_runtime.h"

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using C = CustomRuntime;

constexpr auto kSchema = json::schema<C>(
    "CustomRuntime",
    json::required("id", &C::id),
    json::required("name", &C::name),
    json::required("executable", &C::executable),
    json::required("args", &C::args),
    json::defaulted("fileExtension", &C::file_extension),
    json::defaulted("executeMode", &C::execute_mode, &default_execute_mode),
    json::defaulted("wrapperTemplate", &C::wrapper_template),
    json::defaulted("enabled", &C::enabled, [] { return true; }));

}  // namespace

std::string default_execute_mode() { return "inline"; }

json::Result<void> read_json(json::Reader& r, CustomRuntime& out) {
  return settings_detail::IndexedRecord<kSchema>::read(r, out);
}

void write_json(json::Writer& w, const CustomRuntime& value) { json::write_record(w, value, kSchema); }
std::string describe_json(json::TypeScript& ts, const CustomRuntime*) {
  return json::describe_record(ts, kSchema);
}

}  // namespace tvl_models
