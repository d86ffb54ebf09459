#include "tvl_models/startup_config.h"

#include "tvl_models/json/io.h"
#include "settings_indexed_record.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/describe.h"

namespace tvl_models {

namespace {

using Startup = StartupConfig;

constexpr bool on() { return true; }

constexpr auto kStartupSchema = json::schema<Startup>(
    "StartupConfig",
    json::defaulted("preheatCaptureWindow", &Startup::preheat_capture_window, &on),
    json::defaulted("preheatSearchWindow", &Startup::preheat_search_window, &on),
    json::defaulted("enableClipboardIndex", &Startup::enable_clipboard_index, &on),
    json::defaulted("enableStats", &Startup::enable_stats, &on),
    json::defaulted("enablePeriodicCleanup", &Startup::enable_periodic_cleanup, &on));

}  // namespace

json::Result<void> read_json(json::Reader& r, StartupConfig& out) {
  return settings_detail::IndexedRecord<kStartupSchema>::read(r, out);
}

void write_json(json::Writer& w, const StartupConfig& value) {
  json::write_record(w, value, kStartupSchema);
}
std::string describe_json(json::TypeScript& ts, const StartupConfig*) {
  return json::describe_record(ts, kStartupSchema);
}

json::Result<StartupConfig> StartupConfig::from_value(const nlohmann::json& value) {
  return json::read_tree<StartupConfig>(value);
}

}  // namespace tvl_models
