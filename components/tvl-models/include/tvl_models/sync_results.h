#pragma once

// What a sync run hands back to the front end: the answer of the WebDAV
// back-up commands, the report of a cloud or gist run and of the background
// task, the error payload of the sync events, and the WebDAV metadata
// document. Written as compact JSON, keys in the order below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// Counts of one run; every key always written.
struct SyncStats {
  std::uint32_t created = 0;  // "created"
  std::uint32_t updated = 0;  // "updated"
  std::uint32_t deleted = 0;  // "deleted"
  std::uint32_t failed = 0;   // "failed"

  bool operator==(const SyncStats&) const = default;
};

// What one side of a conflict holds, for the person to choose by.
struct LibraryHolds {
  std::uint32_t groups = 0;    // "groups": besides the root
  std::uint32_t snippets = 0;  // "snippets"
  std::string last_change;     // "lastChange": the newest "updatedat"; empty for none

  bool operator==(const LibraryHolds&) const = default;
};

// The two sides of a conflict with the WebDAV back-up; `remoteEmpty` only
// when the back-up holds no library, so that keeping it would empty this
// one.
struct BackupConflictInfo {
  std::int64_t local_timestamp = 0;   // "localTimestamp"
  std::int64_t remote_timestamp = 0;  // "remoteTimestamp"
  std::string local_machine_id;       // "localMachineId"
  std::string remote_machine_id;      // "remoteMachineId"
  std::string local_checksum;         // "localChecksum"
  std::string remote_checksum;        // "remoteChecksum"
  LibraryHolds local;                 // "local"
  LibraryHolds remote;                // "remote"
  std::optional<bool> remote_empty;   // "remoteEmpty": left out when none

  bool operator==(const BackupConflictInfo&) const = default;
};

// The answer of `start_sync`, `upload_backup`, `download_backup` and
// `resolve_webdav_conflict`.
struct SyncActionResult {
  bool success = false;                        // "success"
  std::string action;                          // "action"
  std::string message;                         // "message"
  std::int64_t timestamp = 0;                  // "timestamp"
  std::optional<std::int64_t> local_time;      // "localTime": null when none
  std::optional<std::int64_t> remote_time;     // "remoteTime": null when none
  std::optional<BackupConflictInfo> conflict;  // "conflict": left out when none

  bool operator==(const SyncActionResult&) const = default;

  std::string serialize() const;
};

struct CloudSnippetChange {
  std::string snippet_key;  // "snippetKey"
  std::string action;       // "action"

  bool operator==(const CloudSnippetChange&) const = default;
};

struct CloudSnippetFailure {
  std::string snippet_key;  // "snippetKey"
  std::string error;        // "error": the error message

  bool operator==(const CloudSnippetFailure&) const = default;
};

// The report of one cloud or gist run, also the payload of most
// "auto-sync-completed" events.
struct CloudSyncReport {
  bool success = false;                       // "success"
  std::string action;                         // "action": "skipped" for a run not carried out
  std::string message;                        // "message"
  SyncStats stats;                            // "stats"
  std::vector<CloudSnippetChange> changes;    // "changes"
  std::vector<CloudSnippetFailure> failures;  // "failures"
  std::int64_t timestamp = 0;                 // "timestamp": seconds since 1970-01-01 UTC
  std::optional<std::string> source;          // "source": what started the run; left out when none
  std::optional<BackupConflictInfo> conflict;  // "conflict": a WebDAV run's sides to choose between; left out when none

  bool operator==(const CloudSyncReport&) const = default;

  // A run that was not carried out: a success with `reason` as its message,
  // no counts, no changes.
  static CloudSyncReport skipped(std::string reason, std::int64_t timestamp);

  std::string serialize() const;
};

// The "auto-sync-completed" payload of the background task: no changes and
// no failures; `source` always written ("auto").
struct AutoSyncReport {
  bool success = false;        // "success"
  std::string action;          // "action"
  std::string message;         // "message"
  SyncStats stats;             // "stats"
  std::int64_t timestamp = 0;  // "timestamp"
  std::string source;          // "source"

  bool operator==(const AutoSyncReport&) const = default;

  std::string serialize() const;
};

// The "auto-sync-error" payload.
struct SyncErrorPayload {
  std::string message;                // "message"
  std::optional<std::string> source;  // "source": null when none

  bool operator==(const SyncErrorPayload&) const = default;

  std::string serialize() const;
};

// The WebDAV metadata document that travels beside the back-up; every key
// required. `get_remote_metadata` answers it, or null when there is none
// (`json::write_text` of an empty `std::optional<SyncMetadata>`).
struct SyncMetadata {
  std::string version;         // "version"
  std::string machine_id;      // "machine_id"
  std::int64_t timestamp = 0;  // "timestamp": whole seconds since 1970-01-01 UTC
  std::string checksum;        // "checksum": of the back-up document

  bool operator==(const SyncMetadata&) const = default;

  static json::Result<SyncMetadata> from_json(std::string_view text);
  std::string serialize() const;
};

void write_json(json::Writer& w, const SyncStats& value);
void write_json(json::Writer& w, const LibraryHolds& value);
void write_json(json::Writer& w, const BackupConflictInfo& value);
void write_json(json::Writer& w, const SyncActionResult& value);
void write_json(json::Writer& w, const CloudSnippetChange& value);
void write_json(json::Writer& w, const CloudSnippetFailure& value);
void write_json(json::Writer& w, const CloudSyncReport& value);
void write_json(json::Writer& w, const AutoSyncReport& value);
void write_json(json::Writer& w, const SyncErrorPayload& value);
json::Result<void> read_json(json::Reader& r, SyncMetadata& out);
void write_json(json::Writer& w, const SyncMetadata& value);
// The commands that answer them publish their form to the pages.
std::string describe_json(json::TypeScript& ts, const LibraryHolds*);
std::string describe_json(json::TypeScript& ts, const BackupConflictInfo*);
std::string describe_json(json::TypeScript& ts, const SyncActionResult*);
std::string describe_json(json::TypeScript& ts, const SyncMetadata*);
std::string describe_json(json::TypeScript& ts, const SyncStats*);
std::string describe_json(json::TypeScript& ts, const CloudSnippetChange*);
std::string describe_json(json::TypeScript& ts, const CloudSnippetFailure*);
std::string describe_json(json::TypeScript& ts, const CloudSyncReport*);

}  // namespace tvl_models
