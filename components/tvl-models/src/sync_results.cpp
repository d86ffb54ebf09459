#include "tvl_models/sync_results.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kStatsSchema = json::schema<SyncStats>(
    "SyncStats",
    json::required("created", &SyncStats::created),
    json::required("updated", &SyncStats::updated),
    json::required("deleted", &SyncStats::deleted),
    json::required("failed", &SyncStats::failed));

using B = BackupConflictInfo;
constexpr auto kConflictSchema = json::schema<B>(
    "BackupConflictInfo",
    json::required("localTimestamp", &B::local_timestamp),
    json::required("remoteTimestamp", &B::remote_timestamp),
    json::required("localMachineId", &B::local_machine_id),
    json::required("remoteMachineId", &B::remote_machine_id),
    json::required("localChecksum", &B::local_checksum),
    json::required("remoteChecksum", &B::remote_checksum));

using A = SyncActionResult;
constexpr auto kActionSchema = json::schema<A>(
    "SyncActionResult",
    json::required("success", &A::success),
    json::required("action", &A::action),
    json::required("message", &A::message),
    json::required("timestamp", &A::timestamp),
    json::optional("localTime", &A::local_time),
    json::optional("remoteTime", &A::remote_time),
    json::optional("conflict", &A::conflict).omitted_when_none());

constexpr auto kChangeSchema = json::schema<CloudSnippetChange>(
    "CloudSnippetChange",
    json::required("snippetKey", &CloudSnippetChange::snippet_key),
    json::required("action", &CloudSnippetChange::action));

constexpr auto kFailureSchema = json::schema<CloudSnippetFailure>(
    "CloudSnippetFailure",
    json::required("snippetKey", &CloudSnippetFailure::snippet_key),
    json::required("error", &CloudSnippetFailure::error));

using C = CloudSyncReport;
constexpr auto kCloudSchema = json::schema<C>(
    "CloudSyncReport",
    json::required("success", &C::success),
    json::required("action", &C::action),
    json::required("message", &C::message),
    json::required("stats", &C::stats),
    json::required("changes", &C::changes),
    json::required("failures", &C::failures),
    json::required("timestamp", &C::timestamp),
    json::optional("source", &C::source).omitted_when_none());

using U = AutoSyncReport;
constexpr auto kAutoSchema = json::schema<U>(
    "AutoSyncReport",
    json::required("success", &U::success),
    json::required("action", &U::action),
    json::required("message", &U::message),
    json::required("stats", &U::stats),
    json::required("timestamp", &U::timestamp),
    json::required("source", &U::source));

constexpr auto kErrorSchema = json::schema<SyncErrorPayload>(
    "SyncErrorPayload",
    json::required("message", &SyncErrorPayload::message),
    json::optional("source", &SyncErrorPayload::source));

using M = SyncMetadata;
constexpr auto kMetadataSchema = json::schema<M>(
    "SyncMetadata",
    json::required("version", &M::version),
    json::required("machine_id", &M::machine_id),
    json::required("timestamp", &M::timestamp),
    json::required("checksum", &M::checksum));

}  // namespace

void write_json(json::Writer& w, const SyncStats& value) { json::write_record(w, value, kStatsSchema); }

void write_json(json::Writer& w, const BackupConflictInfo& value) {
  json::write_record(w, value, kConflictSchema);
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
  json::write_record(w, value, kAutoSchema);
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

std::string describe_json(json::TypeScript& ts, const BackupConflictInfo*) {
  return json::describe_record(ts, kConflictSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncActionResult*) {
  return json::describe_record(ts, kActionSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncMetadata*) {
  return json::describe_record(ts, kMetadataSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncStats*) { return json::describe_record(ts, kStatsSchema); }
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
