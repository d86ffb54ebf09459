#include "tvl_models/sync_results.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kSyncStatsSchema = json::schema<SyncStats>(
    "SyncStats",
    json::required("created", &SyncStats::created),
    json::required("updated", &SyncStats::updated),
    json::required("deleted", &SyncStats::deleted),
    json::required("failed", &SyncStats::failed));

constexpr auto kLibraryHoldsSchema = json::schema<LibraryHolds>(
    "LibraryHolds",
    json::required("groups", &LibraryHolds::groups),
    json::required("snippets", &LibraryHolds::snippets),
    json::required("lastChange", &LibraryHolds::last_change));

using BackupConflict = BackupConflictInfo;
constexpr auto kBackupConflictSchema = json::schema<BackupConflict>(
    "BackupConflictInfo",
    json::required("localTimestamp", &BackupConflict::local_timestamp),
    json::required("remoteTimestamp", &BackupConflict::remote_timestamp),
    json::required("localMachineId", &BackupConflict::local_machine_id),
    json::required("remoteMachineId", &BackupConflict::remote_machine_id),
    json::required("localChecksum", &BackupConflict::local_checksum),
    json::required("remoteChecksum", &BackupConflict::remote_checksum),
    json::required("local", &BackupConflict::local),
    json::required("remote", &BackupConflict::remote),
    json::optional("remoteEmpty", &BackupConflict::remote_empty).omitted_when_none());

using ActionResult = SyncActionResult;
constexpr auto kActionSchema = json::schema<ActionResult>(
    "SyncActionResult",
    json::required("success", &ActionResult::success),
    json::required("action", &ActionResult::action),
    json::required("message", &ActionResult::message),
    json::required("timestamp", &ActionResult::timestamp),
    json::optional("localTime", &ActionResult::local_time),
    json::optional("remoteTime", &ActionResult::remote_time),
    json::optional("conflict", &ActionResult::conflict).omitted_when_none());

constexpr auto kChangeSchema = json::schema<CloudSnippetChange>(
    "CloudSnippetChange",
    json::required("snippetKey", &CloudSnippetChange::snippet_key),
    json::required("action", &CloudSnippetChange::action));

constexpr auto kFailureSchema = json::schema<CloudSnippetFailure>(
    "CloudSnippetFailure",
    json::required("snippetKey", &CloudSnippetFailure::snippet_key),
    json::required("error", &CloudSnippetFailure::error));

using CloudReport = CloudSyncReport;
constexpr auto kCloudSchema = json::schema<CloudReport>(
    "CloudSyncReport",
    json::required("success", &CloudReport::success),
    json::required("action", &CloudReport::action),
    json::required("message", &CloudReport::message),
    json::required("stats", &CloudReport::stats),
    json::required("changes", &CloudReport::changes),
    json::required("failures", &CloudReport::failures),
    json::required("timestamp", &CloudReport::timestamp),
    json::optional("source", &CloudReport::source).omitted_when_none(),
    json::optional("conflict", &CloudReport::conflict).omitted_when_none());

using AutoReport = AutoSyncReport;
constexpr auto kAutoSyncSchema = json::schema<AutoReport>(
    "AutoSyncReport",
    json::required("success", &AutoReport::success),
    json::required("action", &AutoReport::action),
    json::required("message", &AutoReport::message),
    json::required("stats", &AutoReport::stats),
    json::required("timestamp", &AutoReport::timestamp),
    json::required("source", &AutoReport::source));

constexpr auto kErrorSchema = json::schema<SyncErrorPayload>(
    "SyncErrorPayload",
    json::required("message", &SyncErrorPayload::message),
    json::optional("source", &SyncErrorPayload::source));

using Metadata = SyncMetadata;
constexpr auto kMetadataSchema = json::schema<Metadata>(
    "SyncMetadata",
    json::required("version", &Metadata::version),
    json::required("machine_id", &Metadata::machine_id),
    json::required("timestamp", &Metadata::timestamp),
    json::required("checksum", &Metadata::checksum));

}  // namespace

void write_json(json::Writer& w, const SyncStats& value) {
  json::write_record(w, value, kSyncStatsSchema);
}

void write_json(json::Writer& w, const LibraryHolds& value) {
  json::write_record(w, value, kLibraryHoldsSchema);
}

void write_json(json::Writer& w, const BackupConflictInfo& value) {
  json::write_record(w, value, kBackupConflictSchema);
}

void write_json(json::Writer& w, const SyncActionResult& value) {
  json::write_record(w, value, kActionSchema);
}

void write_json(json::Writer& w, const CloudSnippetChange& value) {
  json::write_record(w, value, kChangeSchema);
}

void write_json(json::Writer& w, const CloudSnippetFailure& value) {
  json::write_record(w, value, kFailureSchema);
}

void write_json(json::Writer& w, const CloudSyncReport& value) {
  json::write_record(w, value, kCloudSchema);
}

void write_json(json::Writer& w, const AutoSyncReport& value) {
  json::write_record(w, value, kAutoSyncSchema);
}

void write_json(json::Writer& w, const SyncErrorPayload& value) {
  json::write_record(w, value, kErrorSchema);
}

json::Result<void> read_json(json::Reader& r, SyncMetadata& out) {
  return json::read_record(r, out, kMetadataSchema);
}

void write_json(json::Writer& w, const SyncMetadata& value) {
  json::write_record(w, value, kMetadataSchema);
}

std::string describe_json(json::TypeScript& ts, const LibraryHolds*) {
  return json::describe_record(ts, kLibraryHoldsSchema);
}
std::string describe_json(json::TypeScript& ts, const BackupConflictInfo*) {
  return json::describe_record(ts, kBackupConflictSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncActionResult*) {
  return json::describe_record(ts, kActionSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncMetadata*) {
  return json::describe_record(ts, kMetadataSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncStats*) {
  return json::describe_record(ts, kSyncStatsSchema);
}
std::string describe_json(json::TypeScript& ts, const CloudSnippetChange*) {
  return json::describe_record(ts, kChangeSchema);
}
std::string describe_json(json::TypeScript& ts, const CloudSnippetFailure*) {
  return json::describe_record(ts, kFailureSchema);
}
std::string describe_json(json::TypeScript& ts, const CloudSyncReport*) {
  return json::describe_record(ts, kCloudSchema);
}

std::string SyncActionResult::serialize() const { return json::write_text(*this); }

CloudSyncReport CloudSyncReport::skipped(std::string reason, std::int64_t timestamp) {
  CloudSyncReport report;
  report.success = true;
  report.action = "skipped";
  report.message = std::move(reason);
  report.timestamp = timestamp;
  return report;
}

std::string CloudSyncReport::serialize() const { return json::write_text(*this); }

std::string AutoSyncReport::serialize() const { return json::write_text(*this); }

std::string SyncErrorPayload::serialize() const { return json::write_text(*this); }

json::Result<SyncMetadata> SyncMetadata::from_json(std::string_view text) {
  return json::read_text<SyncMetadata>(text);
}

std::string SyncMetadata::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models
