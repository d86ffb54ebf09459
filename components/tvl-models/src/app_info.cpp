#include "tvl_models/app_info.h"

#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using P = PathInfo;
constexpr auto kPathSchema = json::schema<P>(
    "PathInfo",
    json::optional("appDataDir", &P::app_data_dir),
    json::required("dbPath", &P::db_path),
    json::optional("logPath", &P::log_path),
    json::optional("systemDataDir", &P::system_data_dir),
    json::optional("systemLocalDataDir", &P::system_local_data_dir),
    json::required("os", &P::os));

using L = StorageLocation;
constexpr auto kLocationSchema = json::schema<L>(
    "StorageLocation",
    json::required("id", &L::id),
    json::required("path", &L::path),
    json::required("exists", &L::exists),
    json::required("sizeBytes", &L::size_bytes));

using D = DiagnosticsInfo;
constexpr auto kDiagnosticsSchema = json::schema<D>(
    "DiagnosticsInfo",
    json::required("os", &D::os),
    json::required("version", &D::version),
    json::required("accountType", &D::account_type),
    json::optional("appDataDir", &D::app_data_dir),
    json::required("locations", &D::locations));

using I = DistributionInfo;
constexpr auto kDistributionSchema = json::schema<I>(
    "DistributionInfo",
    json::required("channel", &I::channel),
    json::required("updaterEnabled", &I::updater_enabled),
    json::required("checkUpdatesUiEnabled", &I::check_updates_ui_enabled));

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

}  // namespace tvl_models
