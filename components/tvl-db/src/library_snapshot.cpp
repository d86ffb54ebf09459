#include "library_snapshot.h"

#include <simdjson.h>

#include <array>

#include "database_state.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

constexpr std::array<std::string_view, 7> kLibraryPrefixes = {
    tvl_models::kRootGroupKeyPrefix,   tvl_models::kGroupKeyPrefix,
    tvl_models::kSnippetKeyPrefix,     tvl_models::kFileKeyPrefix,
    tvl_models::kSharedGroupKeyPrefix, tvl_models::kSharedSnippetKeyPrefix,
    tvl_models::kSharedFileKeyPrefix};

// Beyond this many writes between two walks, one scan is cheaper.
constexpr std::size_t kMostNotedWrites = 4096;

bool is_library_key(std::string_view key) {
  for (const auto prefix : kLibraryPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

bool valid_utf8(std::string_view s) {
  return simdjson::validate_utf8(s.data(), s.size());
}

}  // namespace

void LibraryCache::note_write(std::string_view key) {
  if (!is_library_key(key)) return;
  std::lock_guard lock(written_mutex_);
  if (rescan_) return;
  if (written_.size() >= kMostNotedWrites || !valid_utf8(key)) {
    written_.clear();
    rescan_ = true;
    return;
  }
  written_.emplace_back(key);
}

void LibraryCache::update(Entry& entry, std::string_view stored) {
  if (entry.seen != 0 && entry.stored == stored) return;
  entry.stored.assign(stored);
  entry.valid_utf8 = valid_utf8(stored);
  entry.repaired = entry.valid_utf8 ? std::string() : to_valid_utf8(entry.stored);
  entry.parsed = std::monostate{};
}

DbResult<void> LibraryCache::refresh(const Database& db) {
  std::vector<std::string> written;
  bool rescan = false;
  {
    std::lock_guard lock(written_mutex_);
    written.swap(written_);
    rescan = std::exchange(rescan_, false);
  }
  auto failed = [this](DbError error) -> DbResult<void> {
    std::lock_guard lock(written_mutex_);
    rescan_ = true;  // what was taken from the notes is not applied
    return std::unexpected(std::move(error));
  };
  if (rescan) {
    if (auto done = scan_all(db); !done) return failed(std::move(done.error()));
    return {};
  }
  for (const auto& key : written) {
    auto stored = detail_state(db).store->get(key);
    if (!stored) return failed(DbError::store(stored.error()));
    if (!*stored) {
      entries_.erase(key);
      continue;
    }
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, Entry{}).first;
    update(it->second, **stored);
    it->second.seen = scans_;
  }
  return {};
}

DbResult<void> LibraryCache::scan_all(const Database& db) {
  const std::uint64_t round = ++scans_;
  for (const std::string_view prefix : kLibraryPrefixes) {
    auto done =
        detail_state(db).store->scan(prefix, [&](std::string_view key, std::string_view value) {
          std::string repaired_key;
          if (!valid_utf8(key)) {
            repaired_key = to_valid_utf8(std::string(key));
            key = repaired_key;
          }
          auto it = entries_.find(key);
          if (it == entries_.end()) it = entries_.emplace(std::string(key), Entry{}).first;
          update(it->second, value);
          it->second.seen = round;
          return true;
        });
    if (!done) return std::unexpected(DbError::store(done.error()));
  }
  std::erase_if(entries_, [round](const auto& pair) { return pair.second.seen != round; });
  return {};
}

DbResult<LibrarySnapshot> LibrarySnapshot::load(const Database& db) {
  LibraryCache& cache = detail_state(db).library_cache;
  std::unique_lock lock(cache.mutex());
  if (auto done = cache.refresh(db); !done) return std::unexpected(std::move(done.error()));
  return LibrarySnapshot(db, cache, std::move(lock));
}

}  // namespace tvl_db
