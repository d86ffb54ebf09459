#include "pending_writes.h"

#include <algorithm>

#include "database_state.h"
#include "store.h"

namespace tvl_db {

DbResult<std::optional<std::string>> PendingWrites::get(std::string_view key) const {
  if (auto it = staged_.find(key); it != staged_.end()) return it->second.value;
  return db_.get(key);
}

DbResult<std::vector<std::string>> PendingWrites::keys_with_prefix(std::string_view prefix) const {
  // The keys exactly as stored: one repaired to UTF-8 names no record, so a
  // change that removed or read records by it missed them.
  std::vector<std::string> keys;
  auto scanned = detail_state(db_).store->scan(prefix, [&](std::string_view key, std::string_view) {
    if (auto it = staged_.find(key); it == staged_.end() || it->second.value) keys.emplace_back(key);
    return true;
  });
  if (!scanned) return std::unexpected(DbError::store(std::move(scanned.error())));
  for (auto it = staged_.lower_bound(prefix); it != staged_.end() && it->first.starts_with(prefix);
       ++it) {
    if (it->second.value && !std::binary_search(keys.begin(), keys.end(), it->first)) {
      keys.insert(std::lower_bound(keys.begin(), keys.end(), it->first), it->first);
    }
  }
  return keys;
}

void PendingWrites::stage(std::string_view key, Staged staged) {
  // Keys often come in order (a prefix's keys as stored) and are often
  // staged twice (removed, then written again): neither looks the key up
  // twice nor copies it for a key already staged.
  auto at = staged_.end();
  if (!staged_.empty() && std::prev(at)->first >= key) at = staged_.lower_bound(key);
  if (at != staged_.end() && at->first == key) {
    at->second = std::move(staged);
  } else {
    staged_.emplace_hint(at, std::string(key), std::move(staged));
  }
}

void PendingWrites::put(std::string_view key, std::string value, StagedRecord record) {
  stage(key, Staged{std::move(value), std::move(record)});
}

void PendingWrites::put_with_entry(std::string_view key, std::string value, std::optional<std::string> entry) {
  stage(key, Staged{std::move(value), {}, std::move(entry)});
}

void PendingWrites::remove(std::string_view key) { stage(key, Staged{}); }

DbResult<void> PendingWrites::commit() {
  if (staged_.empty()) return {};
  std::vector<KeyWrite> writes;
  std::vector<StagedRecord> records;
  std::vector<std::optional<std::string>> entries;
  writes.reserve(staged_.size());
  if (keep_committed_) records.reserve(staged_.size());
  for (auto& [key, staged] : staged_) {
    writes.push_back({key, std::move(staged.value)});
    if (keep_committed_) records.push_back(std::move(staged.record));
    if (staged.entry) {
      entries.resize(writes.size());
      entries.back() = std::move(staged.entry);
    }
  }
  staged_.clear();
  auto applied = apply_with_entries(db_, writes, entries, !keep_committed_);
  if (applied && keep_committed_) {
    // Only a text put with its record is handed on; the others (a restored
    // clipboard history's) go now rather than with the change.
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (std::holds_alternative<std::monostate>(records[i])) writes[i].value.reset();
    }
    committed_ = {std::move(writes), std::move(records)};
  }
  return applied;
}

}  // namespace tvl_db
