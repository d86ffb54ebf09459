#include "library_snapshot.h"

#include <simdjson.h>

#include <algorithm>
#include <array>

#include "database_state.h"
#include "tree_walk.h"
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
// The group changes remembered by key: a walk after more walks all anew.
constexpr std::size_t kMostLoggedGroupChanges = 64;
// The snippets' places cleared that are remembered: a rebuild after more
// walks every snippet.
constexpr std::size_t kMostLoggedDerivedChanges = 256;

bool is_library_key(std::string_view key) {
  for (const auto prefix : kLibraryPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

bool valid_utf8(std::string_view s) {
  return simdjson::validate_utf8(s.data(), s.size());
}

bool key_before(const LibraryCache::Offered& offered, std::string_view key) { return offered.key < key; }

// The last record offered under `key`, if any.
LibraryCache::Offered* offered_to(LibraryCache::Offers offers, std::string_view key) {
  auto it = std::lower_bound(offers.begin(), offers.end(), key, key_before);
  LibraryCache::Offered* found = nullptr;
  for (; it != offers.end() && it->key == key; ++it) found = &*it;
  return found;
}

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

void LibraryCache::offer(std::vector<Offered> records) {
  std::lock_guard lock(written_mutex_);
  if (offered_.empty()) {
    offered_ = std::move(records);
    return;
  }
  offered_.reserve(offered_.size() + records.size());
  std::move(records.begin(), records.end(), std::back_inserter(offered_));
}

namespace {

// The record offered for exactly the text `stored`, if any.
const LibraryCache::Offered* offered_for(const LibraryCache::Offered* offered, std::string_view stored) {
  return offered != nullptr && offered->text == stored ? offered : nullptr;
}

}  // namespace

void LibraryCache::update(std::string_view key, Entry& entry, std::string_view stored, Offered* offered) {
  const bool same = entry.seen != 0 && entry.stored == stored;
  const Offered* fits = entry.valid_utf8 || !same ? offered_for(offered, stored) : nullptr;
  auto take_record = [&] {
    std::visit([&](const auto& record) { entry.parsed = record; }, fits->record);
  };
  if (same) {
    if (fits && std::holds_alternative<std::monostate>(entry.parsed)) take_record();
    return;
  }
  if (fits) {
    entry.stored = std::move(offered->text);
  } else {
    entry.stored.assign(stored);
  }
  entry.valid_utf8 = valid_utf8(entry.stored);
  entry.repaired = entry.valid_utf8 ? std::string() : to_valid_utf8(entry.stored);
  entry.parsed = std::monostate{};
  // A text that is not UTF-8 is read repaired, which is not what was offered.
  if (fits && entry.valid_utf8) take_record();
  entry.version = ++versions_;
  changed(key);
}

void LibraryCache::erase(std::string_view key) {
  if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
  changed(key);
}

void LibraryCache::changed(std::string_view key) {
  if (key.starts_with(tvl_models::kRootGroupKeyPrefix) ||
      key.starts_with(tvl_models::kGroupKeyPrefix) ||
      key.starts_with(tvl_models::kSharedGroupKeyPrefix)) {
    ++group_changes_;
    if (group_log_.size() == kMostLoggedGroupChanges) group_log_.pop_front();
    group_log_.emplace_back(std::string(key), group_changes_);
  }
  auto clear = [this](Derived& place) {
    ++derived_changes_;
    if (derived_log_.size() == kMostLoggedDerivedChanges) derived_log_.pop_front();
    derived_log_.push_back({&place, std::move(place.trigger), derived_changes_});
    place = Derived{};
  };
  if (auto it = derived_.find(key); it != derived_.end()) clear(it->second);
  auto it = depends_.find(key);
  if (it == depends_.end()) return;
  for (const auto& snippet_key : it->second) {
    if (auto derived = derived_.find(snippet_key); derived != derived_.end())
      clear(derived->second);
  }
  depends_.erase(it);
}

std::optional<std::vector<const LibraryCache::DerivedChange*>> LibraryCache::derived_changed_since(
    std::uint64_t since) const {
  std::vector<const DerivedChange*> changes;
  if (since == derived_changes_) return changes;
  if (derived_log_.empty() || since + 1 < derived_log_.front().at || since > derived_changes_) {
    return std::nullopt;
  }
  for (const auto& change : derived_log_) {
    if (change.at > since) changes.push_back(&change);
  }
  return changes;
}

std::optional<std::vector<std::string_view>> LibraryCache::groups_changed_since(std::uint64_t since) const {
  std::vector<std::string_view> keys;
  if (since == group_changes_) return keys;
  if (group_log_.empty() || since + 1 < group_log_.front().second || since > group_changes_) {
    return std::nullopt;
  }
  for (const auto& [key, at] : group_log_) {
    if (at > since && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
  }
  return keys;
}

LibraryCache::Derived& LibraryCache::slot(std::string_view key) {
  auto it = derived_.find(key);
  if (it == derived_.end()) it = derived_.emplace(std::string(key), Derived{}).first;
  return it->second;
}

void LibraryCache::depend(std::string_view file_key, std::string_view snippet_key) {
  auto it = depends_.find(file_key);
  if (it == depends_.end()) it = depends_.emplace(std::string(file_key), std::vector<std::string>{}).first;
  if (std::find(it->second.begin(), it->second.end(), snippet_key) == it->second.end()) {
    it->second.emplace_back(snippet_key);
  }
}

namespace {

// The offered records left over, freed in the order of their places in
// memory, which is the order they were made in, rather than in key order:
// a large restore's records freed in key order took as long as the scan.
struct LeftOver {
  std::vector<LibraryCache::Offered>& records;
  ~LeftOver() {
    auto place = [](const LibraryCache::Offered& o) {
      return std::visit(
          [](const auto& record) -> const void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) {
              return nullptr;
            } else {
              return record.get();
            }
          },
          o.record);
    };
    std::ranges::sort(records, std::less<>{}, place);
    records.clear();
  }
};

}  // namespace

DbResult<void> LibraryCache::refresh(const Database& db) {
  std::vector<std::string> written;
  std::vector<Offered> offered;
  const LeftOver left_over{offered};
  bool rescan = false;
  {
    std::lock_guard lock(written_mutex_);
    written.swap(written_);
    offered.swap(offered_);
    rescan = std::exchange(rescan_, false);
  }
  // One restore's offer comes in key order; several are put in it, the
  // later of two under one key after the earlier.
  auto by_key = [](const Offered& a, const Offered& b) { return a.key < b.key; };
  if (!std::is_sorted(offered.begin(), offered.end(), by_key)) std::stable_sort(offered.begin(), offered.end(), by_key);
  const Offers offers(offered);
  auto failed = [this](DbError error) -> DbResult<void> {
    std::lock_guard lock(written_mutex_);
    rescan_ = true;  // what was taken from the notes is not applied
    return std::unexpected(std::move(error));
  };
  if (rescan) {
    if (auto done = scan_all(db, offers); !done) return failed(std::move(done.error()));
    return {};
  }
  for (const auto& key : written) {
    auto stored = detail_state(db).store->get(key);
    if (!stored) return failed(DbError::store(stored.error()));
    if (!*stored) {
      erase(key);
      continue;
    }
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, Entry{}).first;
    update(key, it->second, **stored, offered_to(offers, key));
    it->second.seen = scans_;
  }
  return {};
}

DbResult<void> LibraryCache::scan_all(const Database& db, const Offers& offers) {
  const std::uint64_t round = ++scans_;
  // The first scan meets every key anew: looking each one up before adding
  // it hashed and searched the table twice for every record.
  const bool first = entries_.empty();
  for (const std::string_view prefix : kLibraryPrefixes) {
    OffersInStep offer(offers, prefix);
    auto done =
        detail_state(db).store->scan(prefix, [&](std::string_view key, std::string_view value) {
          LibraryCache::Offered* offered = offer.next(key);
          std::string repaired_key;
          if (!valid_utf8(key)) {
            repaired_key = to_valid_utf8(std::string(key));
            key = repaired_key;
          }
          auto it = first ? entries_.end() : entries_.find(key);
          if (it == entries_.end()) it = entries_.emplace(std::string(key), Entry{}).first;
          update(it->first, it->second, value, offered);
          it->second.seen = round;
          return true;
        });
    if (!done) return std::unexpected(DbError::store(done.error()));
  }
  bool let_go = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.seen == round) {
      ++it;
      continue;
    }
    const std::string key = it->first;
    it = entries_.erase(it);
    changed(key);
    // A scan follows a restore, an import or writes too many to note, which
    // may remove thousands of snippets: their places are let go, and the
    // walks that held them start over. What was derived from the records
    // that stayed as they were is kept: a restore of a library that changed
    // in a few records rebuilds only those.
    if (auto place = derived_.find(key); place != derived_.end()) {
      derived_.erase(place);
      let_go = true;
    }
  }
  if (let_go) ++slot_clears_;
  return {};
}

DbResult<LibrarySnapshot> LibrarySnapshot::load(const Database& db) {
  LibraryCache& cache = detail_state(db).library_cache;
  std::unique_lock lock(cache.mutex());
  if (auto done = cache.refresh(db); !done) return std::unexpected(std::move(done.error()));
  return LibrarySnapshot(db, cache, std::move(lock));
}

DbResult<LibraryCache::Derived*> LibrarySnapshot::snippet(std::string_view key,
                                                         LibraryCache::Derived& slot) const {
  if (slot.read) return &slot;
  auto snippet = owned_record<Snippet>(key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  slot = LibraryCache::Derived{};
  if (*snippet) {
    // Every listed file, live or not: one that appears or revives changes
    // the live list too.
    for (const auto& file_key : (*snippet)->files) cache_->depend(file_key, key);
    LiveSnippet read{std::move(**snippet), {}};
    read.files = live_files(*this, read.snippet.files);
    read.snippet.files = keys_of(read.files);
    slot.live = std::make_shared<const LiveSnippet>(std::move(read));
  }
  slot.read = true;
  return &slot;
}

}  // namespace tvl_db
