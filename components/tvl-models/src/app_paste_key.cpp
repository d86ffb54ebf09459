#include "tvl_models/app_paste_key.h"

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kAppPasteKeySchema = json::schema<AppPasteKey>(
    "AppPasteKey", json::required("app", &AppPasteKey::app), json::required("pasteWith", &AppPasteKey::paste_with));

}  // namespace

json::Result<void> read_json(json::Reader& r, AppPasteKey& out) {
  return settings_detail::IndexedRecord<kAppPasteKeySchema>::read(r, out);
}

void write_json(json::Writer& w, const AppPasteKey& value) { json::write_record(w, value, kAppPasteKeySchema); }

std::string describe_json(json::TypeScript& ts, const AppPasteKey*) {
  return json::describe_record(ts, kAppPasteKeySchema);
}

}  // namespace tvl_models
