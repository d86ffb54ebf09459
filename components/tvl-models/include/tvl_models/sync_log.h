#pragma once

// What the sync back ends did: one entry of the sync history with the counts
// of its run and the conflicts it met, and the user's choice for a conflict
// with the WebDAV back-up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

inline constexpr std::string_view kSyncLogKeyPrefix = "sync_log_";

struct SyncConflict {
  std::string snippet_key;               // "snippetKey"
  std::string snippet_name;              // "snippetName"
  std::string local_updated;             // "localUpdated"
  std::string remote_updated;            // "remoteUpdated"
  std::optional<std::string> resolution; // "resolution"

  bool operator==(const SyncConflict&) const = default;
};

struct SyncLogDetails {
  std::uint32_t created = 0;             // "created"
  std::uint32_t updated = 0;             // "updated"
  std::uint32_t deleted = 0;             // "deleted"
  std::uint32_t failed = 0;              // "failed"
  std::vector<SyncConflict> conflicts;   // "conflicts"

  bool operator==(const SyncLogDetails&) const = default;
};

struct SyncLog {
  std::string id;                        // "id": "sync_log_" + UUID, also the store key
  std::int64_t timestamp = 0;            // "timestamp": milliseconds since 1970-01-01 UTC
  std::string action;                    // "action": "sync"
  std::string status;                    // "status": "success", "error", "conflict"
  std::string message;                   // "message"
  std::optional<SyncLogDetails> details; // "details"

  bool operator==(const SyncLog&) const = default;

  // An object, or an array of all 6 values ("struct SyncLog").
  static json::Result<SyncLog> from_json(std::string_view text);
  std::string serialize() const;
};

// The user's choice for a conflict between the local library and the WebDAV
// back-up: "keepLocal", "keepRemote", "merge".
enum class ConflictResolution { kKeepLocal, kKeepRemote, kMerge };

std::string_view to_string(ConflictResolution value);

json::Result<void> read_json(json::Reader& r, SyncConflict& out);
void write_json(json::Writer& w, const SyncConflict& value);
std::string describe_json(json::TypeScript& ts, const SyncConflict*);
json::Result<void> read_json(json::Reader& r, SyncLogDetails& out);
void write_json(json::Writer& w, const SyncLogDetails& value);
std::string describe_json(json::TypeScript& ts, const SyncLogDetails*);
json::Result<void> read_json(json::Reader& r, SyncLog& out);
void write_json(json::Writer& w, const SyncLog& value);
std::string describe_json(json::TypeScript& ts, const SyncLog*);
json::Result<void> read_json(json::Reader& r, ConflictResolution& out);
void write_json(json::Writer& w, ConflictResolution value);
std::string describe_json(json::TypeScript& ts, const ConflictResolution*);

}  // namespace tvl_models
