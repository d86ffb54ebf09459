#pragma once

// Replies that describe the application itself: its folders, its storage
// use, how it was distributed, and whether start-up has finished. Only
// written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// The reply of `get_path_info`.
struct PathInfo {
  std::optional<std::string> app_data_dir;           // "appDataDir"
  std::string db_path;                               // "dbPath": the database folder
  std::optional<std::string> log_path;               // "logPath"
  std::optional<std::string> system_data_dir;        // "systemDataDir"
  std::optional<std::string> system_local_data_dir;  // "systemLocalDataDir"
  std::string os;                                    // "os"

  bool operator==(const PathInfo&) const = default;
};

struct StorageLocation {
  std::string id;               // "id": what `open_storage_location` takes
  std::string path;             // "path"
  bool exists = false;          // "exists"
  std::uint64_t size_bytes = 0; // "sizeBytes": size on disk

  bool operator==(const StorageLocation&) const = default;
};

// The reply of `get_storage_overview`.
struct DiagnosticsInfo {
  std::string os;                          // "os"
  std::string version;                     // "version": the application's
  std::string account_type;                // "accountType"
  std::optional<std::string> app_data_dir; // "appDataDir"
  std::vector<StorageLocation> locations;  // "locations"

  bool operator==(const DiagnosticsInfo&) const = default;
};

// The reply of `get_distribution_info`.
struct DistributionInfo {
  std::string channel;                  // "channel"
  bool updater_enabled = false;         // "updaterEnabled"
  bool check_updates_ui_enabled = false;  // "checkUpdatesUiEnabled"

  bool operator==(const DistributionInfo&) const = default;
};

// The reply of `get_setup_status`.
struct SetupStatus {
  bool backend_ready = false;  // "backendReady": the start-up sequence has finished

  bool operator==(const SetupStatus&) const = default;
};

void write_json(json::Writer& w, const PathInfo& value);
void write_json(json::Writer& w, const StorageLocation& value);
void write_json(json::Writer& w, const DiagnosticsInfo& value);
void write_json(json::Writer& w, const DistributionInfo& value);
void write_json(json::Writer& w, const SetupStatus& value);

std::string describe_json(json::TypeScript& ts, const PathInfo*);
std::string describe_json(json::TypeScript& ts, const StorageLocation*);
std::string describe_json(json::TypeScript& ts, const DiagnosticsInfo*);
std::string describe_json(json::TypeScript& ts, const DistributionInfo*);
std::string describe_json(json::TypeScript& ts, const SetupStatus*);

}  // namespace tvl_models
