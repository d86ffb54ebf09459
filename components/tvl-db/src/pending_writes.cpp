#include "pending_writes.h"

#include <algorithm>

namespace tvl_db {

DbResult<std::optional<std::string>> PendingWrites::get(std::string_view key) const {
  if (auto it = staged_.find(key); it != staged_.end()) return it->second;
  return db_.get(key);
}

DbResult<std::vector<std::string>> PendingWrites::keys_with_prefix(std::string_view prefix) const {
  auto stored = db_.get_with_prefix(prefix, 999999);
  if (!stored) return stored;
  std::vector<std::string> keys;
  keys.reserve(stored->size());
  for (auto& key : *stored) {
    if (auto it = staged_.find(key); it == staged_.end() || it->second) keys.push_back(std::move(key));
  }
  for (auto it = staged_.lower_bound(prefix); it != staged_.end() && it->first.starts_with(prefix);
       ++it) {
    if (it->second && !std::binary_search(keys.begin(), keys.end(), it->first)) {
      keys.insert(std::lower_bound(keys.begin(), keys.end(), it->first), it->first);
    }
  }
  return keys;
}

void PendingWrites::put(std::string_view key, std::string value) {
  staged_.insert_or_assign(std::string(key), std::move(value));
}

void PendingWrites::remove(std::string_view key) {
  staged_.insert_or_assign(std::string(key), std::nullopt);
}

DbResult<void> PendingWrites::commit() {
  if (staged_.empty()) return {};
  std::vector<KeyWrite> writes;
  writes.reserve(staged_.size());
  for (auto& [key, value] : staged_) writes.push_back({key, std::move(value)});
  staged_.clear();
  return db_.apply(writes);
}

}  // namespace tvl_db
