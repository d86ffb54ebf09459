#pragma once

// The whole library (groups, snippets and files, shared copies included) as
// the full walks read it: trigger rebuilds, searches and whole-tree listings.
// A walk costs a hash lookup per record instead of a store read.
//
// The texts stay in memory between walks, with each record parsed at most
// once for as long as its stored text is unchanged. Every write of a library
// key is noted, so a walk after one edit reads and parses only that record;
// the first walk, and one after too many writes to note, scans the library.
// A snapshot holds the cache's lock for as long as it lives, so keep it no
// longer than the walk and call nothing that takes another snapshot.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_db {

class LibraryCache {
 public:
  struct Entry {
    std::string stored;    // the bytes as stored
    std::string repaired;  // the text, where `stored` is not valid UTF-8
    bool valid_utf8 = true;
    std::uint64_t seen = 0;  // the refresh that last met this key
    std::variant<std::monostate, Group, Snippet, File> parsed;

    std::string_view text() const { return valid_utf8 ? stored : repaired; }
  };

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Entries = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;

  // Notes that `key` was written (after the write, so that a refresh that
  // misses the new value is followed by one that reads it).
  void note_write(std::string_view key);

  // Brings the entries up to what the store holds now.
  DbResult<void> refresh(const Database& db);

  std::mutex& mutex() { return mutex_; }
  Entries& entries() { return entries_; }

 private:
  DbResult<void> scan_all(const Database& db);
  void update(Entry& entry, std::string_view stored);

  std::mutex mutex_;  // held by a snapshot
  Entries entries_;
  std::uint64_t scans_ = 0;

  // The library keys written since the last refresh; a scan instead when
  // there were too many, and before the first walk.
  std::mutex written_mutex_;
  std::vector<std::string> written_;
  bool rescan_ = true;
};

class LibrarySnapshot {
 public:
  static DbResult<LibrarySnapshot> load(const Database& db);

  DbResult<std::optional<std::string_view>> get(std::string_view key) const {
    if (auto it = cache_->entries().find(key); it != cache_->entries().end()) {
      return std::optional<std::string_view>(it->second.text());
    }
    return std::optional<std::string_view>{};
  }

  // The handle whose library this is.
  const Database& db() const { return *db_; }

  // The record under `key`, parsed once per stored text.
  template <class T>
  DbResult<std::optional<T>> record(std::string_view key) const {
    auto it = cache_->entries().find(key);
    if (it == cache_->entries().end()) return std::optional<T>{};
    LibraryCache::Entry& entry = it->second;
    if (const T* parsed = std::get_if<T>(&entry.parsed)) return std::optional<T>(*parsed);
    auto read = T::from_json(entry.text());
    if (!read) return std::unexpected(DbError::serialization(read.error().text()));
    entry.parsed = *read;
    return std::optional<T>(std::move(*read));
  }

 private:
  LibrarySnapshot(const Database& db, LibraryCache& cache, std::unique_lock<std::mutex> lock)
      : db_(&db), cache_(&cache), lock_(std::move(lock)) {}

  const Database* db_;
  LibraryCache* cache_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tvl_db
