#pragma once

// What a scan of the whole library and the cache's upkeep share
// (library_scan.cpp, library_snapshot.cpp): the record of one key a scan
// met, and the tests of keys and texts both make.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "library_snapshot.h"

namespace tvl_db {

constexpr std::array<std::string_view, 7> kLibraryPrefixes = {
    tvl_models::kRootGroupKeyPrefix,   tvl_models::kGroupKeyPrefix,
    tvl_models::kSnippetKeyPrefix,     tvl_models::kFileKeyPrefix,
    tvl_models::kSharedGroupKeyPrefix, tvl_models::kSharedSnippetKeyPrefix,
    tvl_models::kSharedFileKeyPrefix};

bool valid_utf8(std::string_view s);
bool key_before(const LibraryCache::Offered& offered, std::string_view key);
// A group record of any kind: a root group, a group or a shared copy.
bool names_a_group(std::string_view key);
// A text's mark lives in memory only, compared with the marks this process
// made: any hash serves, and this one reads the texts a scan meets several
// times faster than the standard library's.
std::uint64_t text_hash(std::string_view text);

// Walks the offers along with a scan of one prefix, whose keys come in
// byte order as the offers do, instead of looking each key up.
class OffersInStep {
 public:
  OffersInStep(LibraryCache::Offers offers, std::string_view prefix)
      : at_(std::lower_bound(offers.begin(), offers.end(), prefix, key_before)), end_(offers.end()) {}

  LibraryCache::Offered* next(std::string_view key) {
    while (at_ != end_ && at_->key < key) ++at_;
    LibraryCache::Offered* found = nullptr;
    for (; at_ != end_ && at_->key == key; ++at_) found = &*at_;
    return found;
  }

 private:
  LibraryCache::Offers::iterator at_;
  LibraryCache::Offers::iterator end_;
};

struct LibraryCache::Scanned {
  Entries::Row* row;  // the key's, as the cache holds it
  std::string_view value;
  Offered* offered;   // the last record offered under the key, if any
  bool repaired_key;  // the map holds it under another key than the cache's
  // Of `value`, worked out side by side.
  bool valid_value;
  TextMark mark;
  // Where the run that marked it put its summary (a file's or a
  // snippet's), if it did.
  bool summarized = false;
  bool snippet_summary = false;
  std::uint32_t summary_run = 0;
  std::uint32_t summary_at = 0;
  // A group's record whose entry keeps none yet is parsed by the run that
  // marks it, as the walk would parse it, so that the walk, which meets
  // the groups in the tree's order on one thread, parses none: `group`,
  // where it reads.
  bool wants_group = false;
  std::shared_ptr<const KeptGroup> group;
  // Where a range of the scan met the record on another thread, before
  // `row` was made: its key as stored, copied there into the range's
  // arena where it is valid UTF-8, and its hash in the cache's tables,
  // both worked out while the key is in that thread's cache.
  std::string_view key;
  std::uint32_t key_hash = 0;
};



}  // namespace tvl_db
