#pragma once

// What a change that replaces the current account's library must leave:
// the libraries of the other accounts (restore.cpp, backup_import.cpp).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "library_snapshot.h"
#include "store.h"
#include "tvl_db/error.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/group.h"

namespace tvl_db {

// The libraries of the accounts other than the current one, which a restore
// and an import over the library leave as they are: every account's tree
// hangs from its own root group, a group from its parent (`superKey`), a
// snippet from its group and a file from its snippet. A record whose parents reach no other account's root
// (they reach the current one's, or nothing) is the current library's.
class OtherLibraries {
 public:
  // Whether the record under `key` is one of theirs.
  bool holds(std::string_view key) const { return std::ranges::binary_search(keys_, key); }
  // Whether the personal sync state under `key` describes one of their
  // records: it stays with the record it describes.
  bool describes(std::string_view key) const {
    for (const auto prefix : {tvl_models::kPersonalGistStateKeyPrefix, tvl_models::kPersonalGroupStateKeyPrefix,
                              tvl_models::kPersonalOrderStateKeyPrefix}) {
      if (key.starts_with(prefix)) return holds(key.substr(prefix.size()));
    }
    return false;
  }
  // Whether `key`, under one of the prefixes a delete-all empties, stays.
  bool keeps(std::string_view key) const { return is_personal_state(key) ? describes(key) : holds(key); }
  // How many of their records are groups (but the roots), snippets or files.
  std::size_t library_records() const { return library_records_; }
  // `written`, the records a restore wrote, with theirs as stored before
  // them, in key order: the library cache is handed the whole personal
  // library after a restore, and of a key given twice takes the last, the
  // one written.
  std::vector<LibraryCache::Offered> with_offers(std::vector<LibraryCache::Offered> written) const {
    if (offers_.empty()) return written;
    std::vector<LibraryCache::Offered> all(offers_);
    all.reserve(all.size() + written.size());
    std::ranges::move(written, std::back_inserter(all));
    std::ranges::stable_sort(all, {}, [](const LibraryCache::Offered& o) { return std::string_view(o.key); });
    return all;
  }

  // Refuses a document whose records (`lists` of groups, snippets, files)
  // would be written over some of theirs under the same keys, taking them
  // out of their tree: InvalidOperation "Backup record <key> belongs to
  // another account's library; nothing was <done>". Roots and shared keys,
  // which neither a restore nor an import writes so, pass.
  template <class... Lists>
  DbResult<void> refuse_theirs(std::string_view done, const Lists&... lists) const {
    DbResult<void> out;
    const auto each = [&](const auto& list) {
      for (const auto& record : list) {
        if (!out || !holds(record.key) || record.key.starts_with(tvl_models::kRootGroupKeyPrefix)) continue;
        out = refused(record.key, done);
      }
    };
    (each(lists), ...);
    return out;
  }

  // Read through one read of the store, the current account's root being
  // `root_key`; reads only the roots when it is the store's only one.
  static Store::Result<OtherLibraries> read(Store& store, std::string_view root_key);

 private:
  static bool is_personal_state(std::string_view key) {
    return key.starts_with(tvl_models::kPersonalGistStateKeyPrefix) ||
           key.starts_with(tvl_models::kPersonalGroupStateKeyPrefix) ||
           key.starts_with(tvl_models::kPersonalOrderStateKeyPrefix);
  }
  static DbResult<void> refused(std::string_view key, std::string_view done);

  std::vector<std::string> keys_;  // ascending
  std::size_t library_records_ = 0;
  std::vector<LibraryCache::Offered> offers_;
};

}  // namespace tvl_db
