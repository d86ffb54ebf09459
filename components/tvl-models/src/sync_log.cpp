#include "tvl_models/sync_log.h"

#include <array>

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kSyncConflictSchema = json::schema<SyncConflict>(
    "SyncConflict",
    json::required("snippetKey", &SyncConflict::snippet_key),
    json::required("snippetName", &SyncConflict::snippet_name),
    json::required("localUpdated", &SyncConflict::local_updated),
    json::required("remoteUpdated", &SyncConflict::remote_updated),
    json::optional("resolution", &SyncConflict::resolution));

constexpr auto kDetailsSchema = json::schema<SyncLogDetails>(
    "SyncLogDetails",
    json::required("created", &SyncLogDetails::created),
    json::required("updated", &SyncLogDetails::updated),
    json::required("deleted", &SyncLogDetails::deleted),
    json::required("failed", &SyncLogDetails::failed),
    json::required("conflicts", &SyncLogDetails::conflicts));

constexpr auto kLogSchema = json::schema<SyncLog>(
    "SyncLog",
    json::required("id", &SyncLog::id),
    json::required("timestamp", &SyncLog::timestamp),
    json::required("action", &SyncLog::action),
    json::required("status", &SyncLog::status),
    json::required("message", &SyncLog::message),
    json::optional("details", &SyncLog::details));

constexpr std::array<std::string_view, 3> kConflictResolutionNames = {"keepLocal", "keepRemote",
                                                                      "merge"};

}  // namespace

std::string_view to_string(ConflictResolution value) {
  return kConflictResolutionNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, SyncConflict& out) {
  return json::read_record(r, out, kSyncConflictSchema);
}

void write_json(json::Writer& w, const SyncConflict& value) {
  json::write_record(w, value, kSyncConflictSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncConflict*) {
  return json::describe_record(ts, kSyncConflictSchema);
}

json::Result<void> read_json(json::Reader& r, SyncLogDetails& out) {
  return json::read_record(r, out, kDetailsSchema);
}

void write_json(json::Writer& w, const SyncLogDetails& value) {
  json::write_record(w, value, kDetailsSchema);
}
std::string describe_json(json::TypeScript& ts, const SyncLogDetails*) {
  return json::describe_record(ts, kDetailsSchema);
}

json::Result<void> read_json(json::Reader& r, SyncLog& out) {
  return json::read_record(r, out, kLogSchema);
}

void write_json(json::Writer& w, const SyncLog& value) { json::write_record(w, value, kLogSchema); }
std::string describe_json(json::TypeScript& ts, const SyncLog*) {
  return json::describe_record(ts, kLogSchema);
}

json::Result<void> read_json(json::Reader& r, ConflictResolution& out) {
  return json::read_enum(r, out, kConflictResolutionNames);
}

void write_json(json::Writer& w, ConflictResolution value) {
  json::write_enum(w, value, kConflictResolutionNames);
}

std::string describe_json(json::TypeScript&, const ConflictResolution*) {
  return json::describe_enum(kConflictResolutionNames);
}

json::Result<SyncLog> SyncLog::from_json(std::string_view text) {
  return json::read_text<SyncLog>(text);
}

std::string SyncLog::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models
