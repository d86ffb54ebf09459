#include "library_snapshot.h"

#include <simdjson.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <system_error>
#include <unordered_set>

#include "database_state.h"
#include "key_space.h"
#include "library_scan.h"
#include "share_out.h"
#include "tree_walk.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

// Those of the personal library, which a restore replaces whole.
constexpr std::array<std::string_view, 4> kPersonalPrefixes = {
    tvl_models::kRootGroupKeyPrefix, tvl_models::kGroupKeyPrefix, tvl_models::kSnippetKeyPrefix,
    tvl_models::kFileKeyPrefix};
// Beyond this many writes between two walks, one scan is cheaper.
constexpr std::size_t kMostNotedWrites = 4096;
// The group changes remembered by key: a walk after more walks all anew.
constexpr std::size_t kMostLoggedGroupChanges = 64;
// The snippets' places cleared that are remembered: a rebuild after more
// walks every snippet.
constexpr std::size_t kMostLoggedDerivedChanges = 256;

}  // namespace

bool valid_utf8(std::string_view s) {
  return simdjson::validate_utf8(s.data(), s.size());
}

bool key_before(const LibraryCache::Offered& offered, std::string_view key) { return offered.key < key; }

bool names_a_group(std::string_view key) {
  return keys::is_root_group(key) || keys::is_group(key) || keys::is_shared_group(key);
}

std::uint64_t text_hash(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

namespace {

// The last record offered under `key`, if any.
LibraryCache::Offered* offered_to(LibraryCache::Offers offers, std::string_view key) {
  auto it = std::lower_bound(offers.begin(), offers.end(), key, key_before);
  LibraryCache::Offered* found = nullptr;
  for (; it != offers.end() && it->key == key; ++it) found = &*it;
  return found;
}

}  // namespace

bool is_library_key(std::string_view key) {
  for (const auto prefix : kLibraryPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

bool LibraryCache::is_personal_key(std::string_view key) {
  for (const auto prefix : kPersonalPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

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

void LibraryCache::replace_personal(std::vector<Offered> records) {
  std::lock_guard lock(written_mutex_);
  // A later restore replaced the library again: the earlier one's records
  // say nothing any more, and the notes since are read from the store.
  replacement_ = std::move(records);
}

namespace {

// The record offered for exactly the text `stored`, of mark `mark`, if any:
// a text let go is known by its mark, as the cache knows every text it
// does not hold.
const LibraryCache::Offered* offered_for(const LibraryCache::Offered* offered, std::string_view stored,
                                         LibraryCache::TextMark mark) {
  if (offered == nullptr) return nullptr;
  if (offered->written) return *offered->written == mark ? offered : nullptr;
  return offered->text == stored ? offered : nullptr;
}

}  // namespace

std::optional<LibraryCache::TextMark> LibraryCache::mark_of_valid(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  return TextMark{text.size(), text_hash(text)};
}

template <class Repair>
void LibraryCache::update_marked(std::string_view key, Entry& entry, TextMark mark, const Repair& repair,
                                 const Offered* fits) {
  auto take_record = [&] {
    std::visit(
        [&](const auto& record) {
          using Held = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<Held, std::shared_ptr<const Group>>) {
            if (record) entry.parsed = std::make_shared<const KeptGroup>(*record);
          } else {
            entry.parsed = record;
          }
        },
        fits->record);
  };
  if (entry.seen != 0 && entry.size == mark.size && entry.hash == mark.hash) {
    if (fits && !repaired(entry) && !keeps_record(entry)) take_record();
    return;
  }
  entry.size = static_cast<std::uint32_t>(mark.size);
  entry.hash = mark.hash;
  set_repaired(entry, repair());
  entry.parsed = std::monostate{};
  // A text that is not UTF-8 is read repaired, which is not what was offered.
  if (fits && !repaired(entry)) take_record();
  entry.version = ++versions_;
  changed(key, &entry);
}

void LibraryCache::set_repaired(const Entry& entry, std::optional<std::string> text) {
  if (text) {
    repaired_.insert_or_assign(&entry, std::move(*text));
  } else if (!repaired_.empty()) {
    repaired_.erase(&entry);
  }
}

void LibraryCache::update(std::string_view key, Entry& entry, std::string_view stored,
                          std::uint64_t read, Offered* offered, bool exact) {
  update_viewed(
      key, entry, stored, TextMark{stored.size(), text_hash(stored)},
      [&] { return valid_utf8(stored); }, read, offered, exact);
}

template <class Valid>
void LibraryCache::update_viewed(std::string_view key, Entry& entry, std::string_view stored,
                                 TextMark mark, const Valid& valid, std::uint64_t read,
                                 Offered* offered, bool exact) {
  const bool same = entry.seen != 0 && entry.size == mark.size && entry.hash == mark.hash;
  const bool may_take = !repaired(entry) || !same;
  const Offered* fits = !may_take ? nullptr : exact ? offered : offered_for(offered, stored, mark);
  update_marked(
      key, entry, mark,
      [&]() -> std::optional<std::string> {
        if (valid()) return std::nullopt;
        return to_valid_utf8(std::string(stored));
      },
      fits);
  // After the mark: the view's size is the one it leaves.
  entry.set_view(stored, read);
}

void LibraryCache::erase(std::string_view key) {
  // Its dependents are in the entry: cleared before it goes.
  changed(key);
  if (auto* row = entries_.find(key)) {
    set_repaired(row->value, std::nullopt);
    keys_.forget(row->key);
    entries_.erase(row->key);
  }
}

void LibraryCache::changed(std::string_view key, Entry* entry) {
  if (names_a_group(key)) {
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
  if (auto* row = derived_.find(key)) clear(row->value);
  // The snippets read with this file read it again, and say so again then.
  auto clear_all = [&](Places& places) {
    places.each([&](Derived* place) { clear(*place); });
    places.clear();
  };
  if (entry == nullptr) {
    if (auto* row = entries_.find(key)) entry = &row->value;
  }
  if (entry != nullptr) clear_all(entry->dependents);
  if (absent_depends_.empty()) return;
  if (auto it = absent_depends_.find(key); it != absent_depends_.end()) {
    clear_all(it->second);
    absent_depends_.erase(it);
  }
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

void LibraryCache::let_go_reads(std::vector<std::shared_ptr<const LiveSnippet>>& live,
                                std::vector<std::shared_ptr<const SearchRecord>>& search) {
  derived_.each([&](RecordTable<Derived>::Row& row) {
    Derived& derived = row.value;
    if (derived.live) live.push_back(std::move(derived.live));
    if (derived.search) search.push_back(std::move(derived.search));
    derived.live.reset();
    derived.search.reset();
    derived.read = false;
  });
}

LibraryCache::Derived& LibraryCache::slot(std::string_view key) {
  // The places of the snippets a first walk meets are made one after
  // another: the index is made once for all the snippets the last scan met.
  if (derived_.empty()) derived_.reserve(scanned_snippets_);
  // The key of a snippet stored is already in the arena, as the entry's;
  // both tables hash it alike.
  const std::uint32_t hash = Entries::hash_of(key);
  Entries::Row* entry = nullptr;
  auto [place, added] = derived_.find_or_add(key, hash, [&](std::string_view k) {
    entry = entries_.find(k, hash);
    return entry != nullptr ? entry->key : keys_.intern(k);
  });
  if (added && entry != nullptr) place->value.entry = &entry->value;
  return place->value;
}

void LibraryCache::slots(std::span<const std::string_view> keys, std::span<Derived*> out) {
  if (derived_.empty()) derived_.reserve(scanned_snippets_);
  // A batch of keys at a time: each stage of their look-ups asked for once
  // the one before has arrived for them all, then the places made in order.
  constexpr std::size_t kAtOnce = 16;
  std::array<std::uint32_t, kAtOnce> hashes{};
  std::array<Entries::Row*, kAtOnce> found{};
  for (std::size_t from = 0; from < keys.size(); from += kAtOnce) {
    const std::size_t count = std::min(kAtOnce, keys.size() - from);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = Entries::hash_of(keys[from + i]);
      entries_.prefetch_hashed(hashes[i]);
      derived_.prefetch_hashed(hashes[i]);
    }
    for (std::size_t i = 0; i < count; ++i) entries_.prefetch_row(hashes[i]);
    for (std::size_t i = 0; i < count; ++i) entries_.prefetch_key(hashes[i]);
    for (std::size_t i = 0; i < count; ++i) found[i] = entries_.find(keys[from + i], hashes[i]);
    for (std::size_t i = 0; i < count; ++i) {
      Entries::Row* const entry = found[i];
      auto [place, added] = derived_.find_or_add(keys[from + i], hashes[i], [&](std::string_view k) {
        return entry != nullptr ? entry->key : keys_.intern(k);
      });
      if (added && entry != nullptr) place->value.entry = &entry->value;
      out[from + i] = &place->value;
    }
  }
}

void LibraryCache::look_up(std::span<const std::string_view> keys, std::span<LookedUp> out) {
  // A batch at a time, each stage asked for once the one before has
  // arrived for them all, as `slots` does.
  constexpr std::size_t kAtOnce = 16;
  for (std::size_t from = 0; from < keys.size(); from += kAtOnce) {
    const std::size_t count = std::min(kAtOnce, keys.size() - from);
    for (std::size_t i = from; i < from + count; ++i) {
      out[i].hash = Entries::hash_of(keys[i]);
      entries_.prefetch_hashed(out[i].hash);
    }
    for (std::size_t i = from; i < from + count; ++i) entries_.prefetch_row(out[i].hash);
    for (std::size_t i = from; i < from + count; ++i) entries_.prefetch_key(out[i].hash);
    for (std::size_t i = from; i < from + count; ++i) {
      out[i].row = entries_.find(keys[i], out[i].hash);
      out[i].key = out[i].row != nullptr ? out[i].row->key : keys[i];
    }
  }
}

void LibraryCache::slots(std::span<const LookedUp> keys, std::span<Derived*> out) {
  if (derived_.empty()) derived_.reserve(scanned_snippets_);
  constexpr std::size_t kAtOnce = 16;
  for (std::size_t from = 0; from < keys.size(); from += kAtOnce) {
    const std::size_t count = std::min(kAtOnce, keys.size() - from);
    for (std::size_t i = from; i < from + count; ++i) derived_.prefetch_hashed(keys[i].hash);
    for (std::size_t i = from; i < from + count; ++i) {
      const LookedUp& key = keys[i];
      auto [place, added] = derived_.find_or_add(key.key, key.hash, [&](std::string_view k) {
        return key.row != nullptr ? k : keys_.intern(k);
      });
      if (added && key.row != nullptr) place->value.entry = &key.row->value;
      out[i] = &place->value;
    }
  }
}

void LibraryCache::slots_ahead(std::span<const std::string_view> keys) const {
  // A group lists a few dozen snippets at most, nearly always.
  constexpr std::size_t kAtOnce = 32;
  std::array<std::uint32_t, kAtOnce> hashes{};
  for (std::size_t from = 0; from < keys.size(); from += kAtOnce) {
    const std::size_t count = std::min(kAtOnce, keys.size() - from);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = Entries::hash_of(keys[from + i]);
      derived_.prefetch_hashed(hashes[i]);
      entries_.prefetch_hashed(hashes[i]);
    }
    for (std::size_t i = 0; i < count; ++i) entries_.prefetch_row(hashes[i]);
    for (std::size_t i = 0; i < count; ++i) entries_.prefetch_key(hashes[i]);
  }
}

void LibraryCache::Places::add(Derived* place) {
  if (bits_ == 0) {
    bits_ = reinterpret_cast<std::uintptr_t>(place);
    return;
  }
  if (List* list = more()) {
    if (std::find(list->begin(), list->end(), place) == list->end()) list->push_back(place);
    return;
  }
  if (one() == place) return;
  static_assert(alignof(Derived) > kList && alignof(List) > kList);
  // Owned by this word until `clear`.
  auto list = std::make_unique<List>(List{one(), place});
  bits_ = reinterpret_cast<std::uintptr_t>(list.release()) | kList;
}

bool LibraryCache::Places::add_apart(Derived* place) {
  // Only the empty word is taken, and only a place put in it: a word that
  // holds a place or a list is changed by the thread of `add_beside` alone.
  std::atomic_ref<std::uintptr_t> word(bits_);
  const auto wanted = reinterpret_cast<std::uintptr_t>(place);
  std::uintptr_t held = 0;
  return word.compare_exchange_strong(held, wanted, std::memory_order_relaxed) || held == wanted;
}

void LibraryCache::Places::add_beside(Derived* place) {
  std::atomic_ref<std::uintptr_t> word(bits_);
  const auto wanted = reinterpret_cast<std::uintptr_t>(place);
  std::uintptr_t held = word.load(std::memory_order_relaxed);
  if (held == 0 && word.compare_exchange_strong(held, wanted, std::memory_order_relaxed)) return;
  // Held: from here on no other thread changes the word. The other
  // threads read only its value, never the list it points to.
  if ((held & kList) != 0) {
    List* list = reinterpret_cast<List*>(held & ~kList);
    if (std::find(list->begin(), list->end(), place) == list->end()) list->push_back(place);
    return;
  }
  if (held == wanted) return;
  auto list = std::make_unique<List>(List{reinterpret_cast<Derived*>(held), place});
  word.store(reinterpret_cast<std::uintptr_t>(list.release()) | kList, std::memory_order_relaxed);
}

void LibraryCache::depend_beside(std::string_view file_key, Entry* found, Derived& place) {
  if (found != nullptr) {
    found->dependents.add_beside(&place);
    return;
  }
  depend(file_key, nullptr, place);
}

LibraryCache::Entry* LibraryCache::depend(std::string_view file_key, Derived& place) {
  auto* row = entries_.find(file_key);
  Entry* found = row != nullptr ? &row->value : nullptr;
  depend(file_key, found, place);
  return found;
}

void LibraryCache::depend(std::string_view file_key, Entry* found, Derived& place) {
  if (found != nullptr) {
    found->dependents.add(&place);
    return;
  }
  auto absent = absent_depends_.find(file_key);
  if (absent == absent_depends_.end()) absent = absent_depends_.emplace(std::string(file_key), Places{}).first;
  absent->second.add(&place);
}

namespace {

// Where a record lies in memory; none for none.
const void* place_of(const StagedRecord& record) {
  return std::visit(
      [](const auto& held) -> const void* {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
          return nullptr;
        } else {
          return held.get();
        }
      },
      record);
}

// Frees the offered records in the order of their places in memory, which
// is the order they were made in, rather than in key order: a large
// restore's records freed in key order took as long as the scan.
void free_in_order(std::vector<LibraryCache::Offered>& records) {
  std::ranges::sort(records, std::less<>{}, [](const LibraryCache::Offered& o) { return place_of(o.record); });
  records.clear();
}

// From this many offered records on (a restore's, an import's), those left
// over are freed on another thread while the walk that follows goes on:
// freeing a large library's texts took as long as the rest of the walk.
constexpr std::size_t kFreedAside = 4096;

// The offered records left over, freed as the refresh ends.
struct LeftOver {
  std::vector<LibraryCache::Offered>& records;
  std::future<void>& freeing;
  ~LeftOver() {
    if (records.size() < kFreedAside) {
      free_in_order(records);
      return;
    }
    if (freeing.valid()) freeing.wait();  // the last ones, long done
    try {
      freeing = std::async(std::launch::async, [aside = std::move(records)]() mutable { free_in_order(aside); });
    } catch (const std::system_error&) {
      // No thread to be had: the records went with the task, freed here.
    }
  }
};

}  // namespace

void LibraryCache::release_personal_records() {
  std::vector<std::shared_ptr<const void>> released;
  {
    std::lock_guard lock(mutex_);
    if (freeing_.valid()) freeing_.wait();
    entries_.each([&](Entries::Row& row) {
      if (!keeps_record(row.value) || !is_personal_key(row.key)) return;
      std::visit(
          [&](auto& record) {
            using Held = std::decay_t<decltype(record)>;
            if constexpr (!std::is_same_v<Held, std::monostate> && !std::is_same_v<Held, FileSummaryAt> &&
                          !std::is_same_v<Held, SnippetSummaryAt>)
              released.push_back(std::move(record));
          },
          row.value.parsed);
      row.value.parsed = std::monostate{};
    });
  }
  // Freed in the order they were made in, as the offered records are.
  std::ranges::sort(released, std::less<>{}, [](const auto& record) { return record.get(); });
}

LibraryCache::Notes LibraryCache::take_notes() {
  Notes notes;
  std::lock_guard lock(written_mutex_);
  notes.written.swap(written_);
  notes.offered.swap(offered_);
  notes.replacement.swap(replacement_);
  notes.rescan = std::exchange(rescan_, false);
  return notes;
}

void LibraryCache::rescan_next() {
  std::lock_guard lock(written_mutex_);
  rescan_ = true;
}

DbResult<LibraryCache::Refreshed> LibraryCache::open_and_refresh(
    const std::function<Store::Result<Store::Reader>()>& open, std::uint64_t read) {
  // The notes before the reader: a write noted by now committed before it
  // opens, and one that commits later is noted for the next refresh. Taken
  // after it, a write that committed and was noted in between would be
  // read where the reader does not see it, and left out of every walk
  // until its key was written again.
  Notes notes = take_notes();
  auto reader = open();
  if (!reader) {
    rescan_next();
    return std::unexpected(DbError::store(reader.error()));
  }
  auto scanned = refresh(*reader, read, std::move(notes));
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return Refreshed{std::move(*reader), *scanned};
}

DbResult<bool> LibraryCache::refresh(const Store::Reader& reader, std::uint64_t read, Notes notes) {
  const std::vector<std::string>& written = notes.written;
  std::vector<Offered>& offered = notes.offered;
  const LeftOver left_over{offered, freeing_};
  bool rescan = notes.rescan;
  std::optional<std::vector<Offered>>& replacement = notes.replacement;
  // A key the map holds under another than the cache's is met only by a
  // scan, as is every record of a cache that never scanned.
  const auto unrepaired = [](const Offered& o) { return valid_utf8(o.key); };
  if (replacement && !rescan && !std::ranges::all_of(*replacement, unrepaired)) rescan = true;
  // The offers of a replacement that is not taken as one serve the scan,
  // after those made before it.
  Offers whole;
  const bool replacing = replacement && !rescan;
  if (replacement) {
    const std::size_t earlier = offered.size();
    if (earlier == 0) {
      offered = std::move(*replacement);
    } else {
      offered.reserve(earlier + replacement->size());
      std::move(replacement->begin(), replacement->end(), std::back_inserter(offered));
    }
    replacement.reset();
    if (replacing) whole = Offers(offered).subspan(earlier);
  }
  // One restore's offer comes in key order; several are put in it, the
  // later of two under one key after the earlier.
  auto by_key = [](const Offered& a, const Offered& b) { return a.key < b.key; };
  const auto in_order = [&](Offers part) {
    if (!std::is_sorted(part.begin(), part.end(), by_key)) std::stable_sort(part.begin(), part.end(), by_key);
  };
  // Taken as a replacement, its records are not offers for the notes.
  const Offers offers = Offers(offered).first(offered.size() - whole.size());
  in_order(offers);
  in_order(whole);
  auto failed = [this](DbError error) -> DbResult<bool> {
    rescan_next();  // what was taken from the notes is not applied
    return std::unexpected(std::move(error));
  };
  if (rescan) {
    if (auto done = scan_all(reader, read, offers); !done) return failed(std::move(done.error()));
    return true;
  }
  if (replacing) take_personal(whole);
  for (const auto& key : written) {
    auto stored = reader.get(key);
    if (!stored) return failed(DbError::store(stored.error()));
    if (!*stored) {
      erase(key);
      continue;
    }
    Entries::Row& row = *entries_.find_or_add(key, intern()).first;
    update(key, row.value, **stored, read, offered_to(offers, key));
    row.value.seen = static_cast<std::uint16_t>(scans_);
  }
  compact_keys();
  return false;
}
void LibraryCache::take_window(std::span<Scanned> window, std::uint64_t read,
                               std::uint32_t round, std::uint32_t first_block) {
  for (Scanned& record : window) {
    Entries::Row& row = *record.row;
    update_viewed(
        row.key, row.value, record.value, record.mark, [&] { return record.valid_value; }, read,
        record.offered, false);
    // The text is kept apart, to be read without the map.
    if (record.repaired_key && !repaired(row.value))
      set_repaired(row.value, std::string(record.value));
    row.value.seen = static_cast<std::uint16_t>(round);
    // Parsed of the text the entry now holds, unless it is read repaired
    // or a record is kept for it (one offered, or of the same text).
    if (record.group && !repaired(row.value) && !keeps_record(row.value)) {
      row.value.parsed = std::move(record.group);
      continue;
    }
    // The entry's text is now the one summarized, unless it is read
    // repaired or a record is kept for it.
    if (record.summarized && !repaired(row.value) && !keeps_record(row.value)) {
      const FileSummaryAt at{round, first_block + record.summary_run, record.summary_at};
      if (record.snippet_summary) {
        row.value.parsed = SnippetSummaryAt{at};
      } else {
        row.value.parsed = at;
      }
    }
  }
}
void LibraryCache::take_personal(Offers records) {
  // Met in a round of its own, as a scan meets every key: the personal
  // entries it does not meet are gone.
  const std::uint32_t round = next_round();
  for (std::size_t i = 0; i < records.size(); ++i) {
    Offered& record = records[i];
    // Of a key given twice, the last.
    if (i + 1 < records.size() && records[i + 1].key == record.key) continue;
    Entries::Row& row = *entries_.find_or_add(record.key, intern()).first;
    if (record.written) {
      update_marked(
          row.key, row.value, *record.written, [] { return std::optional<std::string>(); }, &record);
    } else {
      update(row.key, row.value, record.text, 0, &record, true);
    }
    // The text is the record's, which goes once the refresh ends: a
    // snapshot that needs it reads it from the map.
    row.value.clear_view();
    row.value.seen = static_cast<std::uint16_t>(round);
  }
  drop_unmet(round, true);
}

std::uint64_t LibraryCache::next_read() {
  if (reads_ >= kLastNumber) {
    // A view of a snapshot numbered as the next ones would read as theirs.
    entries_.each([](Entries::Row& row) { row.value.clear_view(); });
    reads_ = 0;
  }
  return ++reads_;
}

std::uint32_t LibraryCache::next_round() {
  if (scans_ >= kLastNumber) {
    // An entry met, or summarized, in a round numbered as the next ones
    // would read as met, or summarized, in them: each is left as one no
    // scan met yet (its text is taken as new when next met).
    entries_.each([](Entries::Row& row) {
      row.value.seen = 0;
      if (!keeps_record(row.value) && !std::holds_alternative<std::monostate>(row.value.parsed)) {
        row.value.parsed = std::monostate{};
      }
    });
    let_go_summaries();
    scans_ = 0;
  }
  return ++scans_;
}

void LibraryCache::drop_unmet(std::uint32_t round, bool personal_only) {
  std::vector<std::string> gone;
  // Rows stay in their places as others are erased.
  entries_.each([&](Entries::Row& row) {
    if (row.value.seen == round || (personal_only && !is_personal_key(row.key))) return;
    const std::string_view key = row.key;
    gone.emplace_back(key);
    changed(key, &row.value);
    set_repaired(row.value, std::nullopt);
    keys_.forget(key);
    entries_.erase(key);
  });
  // A scan or a restore may remove thousands of snippets: their places are
  // let go, and the walks that held them start over, once every change
  // has cleared the places it named. What was derived from the records
  // that stayed as they were is kept: a restore of a library that changed
  // in a few records rebuilds only those.
  std::unordered_set<const Derived*> places_gone;
  for (const auto& key : gone) {
    if (auto* place = derived_.find(key)) {
      places_gone.insert(&place->value);
      keys_.forget(place->key);
      derived_.erase(key);
    }
  }
  if (places_gone.empty()) return;
  ++slot_clears_;
  // No file may still name a place let go.
  auto forget = [&](Places& places) {
    places.erase_if([&](const Derived* place) { return places_gone.contains(place); });
  };
  entries_.each([&](Entries::Row& row) { forget(row.value.dependents); });
  for (auto& [key, places] : absent_depends_) forget(places);
}

void LibraryCache::compact_keys() {
  if (!keys_.mostly_unused()) return;
  KeyArena fresh;
  // The rows stay where they are, so that the places handed out stay put.
  auto intern = [&fresh](std::string_view key) { return fresh.intern(key); };
  entries_.move_keys(intern);
  derived_.move_keys(intern);
  keys_ = std::move(fresh);
}

}  // namespace tvl_db
