// The sync history: one entry per sync run, the newest 100 kept.

#include <algorithm>

#include "database_state.h"
#include "database_steps.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"

namespace tvl_db {
namespace {

using tvl_models::kSyncLogKeyPrefix;

constexpr std::size_t kKeptEntries = 100;
// A listing reads no more keys than this, whatever the store holds.
constexpr std::size_t kListedKeys = 200;

}  // namespace

DbResult<SyncLog> SyncLogs::add_sync_log(std::string_view action, std::string_view status,
                                         std::string_view message,
                                         const std::optional<SyncLogDetails>& details) {
  SyncLog entry;
  entry.id = tvl_models::new_record_key(kSyncLogKeyPrefix);
  entry.timestamp = now_ms(whole(this));
  entry.action = std::string(action);
  entry.status = std::string(status);
  entry.message = std::string(message);
  entry.details = details;
  if (auto done = whole(this).put(entry.id, entry.serialize()); !done)
    return std::unexpected(done.error());
  auto history = get_sync_logs();
  if (!history) return std::unexpected(std::move(history.error()));
  if (history->size() > kKeptEntries) {
    for (auto it = history->begin() + kKeptEntries; it != history->end(); ++it) {
      if (auto done = whole(this).remove_key(it->id); !done) return std::unexpected(done.error());
    }
    if (auto done = whole(this).flush(); !done) return std::unexpected(done.error());
  }
  return entry;
}

DbResult<std::vector<SyncLog>> SyncLogs::get_sync_logs() const {
  std::vector<SyncLog> entries;
  auto keys = whole(this).get_with_prefix(kSyncLogKeyPrefix, kListedKeys);
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (const auto& key : *keys) {
    auto text = whole(this).get(key);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) continue;
    if (auto entry = SyncLog::from_json(**text)) entries.push_back(std::move(*entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SyncLog& a, const SyncLog& b) { return a.timestamp > b.timestamp; });
  return entries;
}

DbResult<std::vector<SyncLog>> SyncLogs::get_recent_sync_logs(std::size_t limit) const {
  auto entries = get_sync_logs();
  if (!entries) return entries;
  if (entries->size() > limit) entries->resize(limit);
  return entries;
}

DbResult<void> SyncLogs::clear_sync_logs() {
  auto keys = whole(this).get_with_prefix(kSyncLogKeyPrefix, 999999);
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (const auto& key : *keys) {
    if (auto done = whole(this).remove_key(key); !done) return done;
  }
  return whole(this).flush();
}

}  // namespace tvl_db
