#include "tvl_models/app_info.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using Paths = PathInfo;
constexpr auto kPathSchema = json::schema<Paths>(
    "PathInfo",
    json::optional("appDataDir", &Paths::app_data_dir),
    json::required("dbPath", &Paths::db_path),
    json::optional("logPath", &Paths::log_path),
    json::optional("systemDataDir", &Paths::system_data_dir),
    json::optional("systemLocalDataDir", &Paths::system_local_data_dir),
    json::required("os", &Paths::os));

using Location = StorageLocation;
constexpr auto kLocationSchema = json::schema<Location>(
    "StorageLocation",
    json::required("id", &Location::id),
    json::required("path", &Location::path),
    json::required("exists", &Location::exists),
    json::required("sizeBytes", &Location::size_bytes));

using Diagnostics = DiagnosticsInfo;
constexpr auto kDiagnosticsSchema = json::schema<Diagnostics>(
    "DiagnosticsInfo",
    json::required("os", &Diagnostics::os),
    json::required("version", &Diagnostics::version),
    json::required("accountType", &Diagnostics::account_type),
    json::optional("appDataDir", &Diagnostics::app_data_dir),
    json::required("locations", &Diagnostics::locations));

using Distribution = DistributionInfo;
constexpr auto kDistributionSchema = json::schema<Distribution>(
    "DistributionInfo",
    json::required("channel", &Distribution::channel),
    json::required("updaterEnabled", &Distribution::updater_enabled),
    json::required("checkUpdatesUiEnabled", &Distribution::check_updates_ui_enabled));

constexpr auto kSetupSchema = json::schema<SetupStatus>(
    "SetupStatus", json::required("backendReady", &SetupStatus::backend_ready));

}  // namespace

void write_json(json::Writer& w, const PathInfo& value) { json::write_record(w, value, kPathSchema); }

void write_json(json::Writer& w, const StorageLocation& value) {
  json::write_record(w, value, kLocationSchema);
}

void write_json(json::Writer& w, const DiagnosticsInfo& value) {
  json::write_record(w, value, kDiagnosticsSchema);
}

void write_json(json::Writer& w, const DistributionInfo& value) {
  json::write_record(w, value, kDistributionSchema);
}

void write_json(json::Writer& w, const SetupStatus& value) {
  json::write_record(w, value, kSetupSchema);
}

std::string describe_json(json::TypeScript& ts, const PathInfo*) { return json::describe_record(ts, kPathSchema); }
std::string describe_json(json::TypeScript& ts, const StorageLocation*) {
  return json::describe_record(ts, kLocationSchema);
}
std::string describe_json(json::TypeScript& ts, const DiagnosticsInfo*) {
  return json::describe_record(ts, kDiagnosticsSchema);
}
std::string describe_json(json::TypeScript& ts, const DistributionInfo*) {
  return json::describe_record(ts, kDistributionSchema);
}
std::string describe_json(json::TypeScript& ts, const SetupStatus*) { return json::describe_record(ts, kSetupSchema); }

}  // namespace tvl_models
