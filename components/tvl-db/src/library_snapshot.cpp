#include "library_snapshot.h"

#include <simdjson.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <future>
#include <system_error>
#include <unordered_set>

#include "database_state.h"
#include "key_space.h"
#include "share_out.h"
#include "tree_walk.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

constexpr std::array<std::string_view, 7> kLibraryPrefixes = {
    tvl_models::kRootGroupKeyPrefix,   tvl_models::kGroupKeyPrefix,
    tvl_models::kSnippetKeyPrefix,     tvl_models::kFileKeyPrefix,
    tvl_models::kSharedGroupKeyPrefix, tvl_models::kSharedSnippetKeyPrefix,
    tvl_models::kSharedFileKeyPrefix};
// Those of the personal library, which a restore replaces whole.
constexpr std::array<std::string_view, 4> kPersonalPrefixes = {
    tvl_models::kRootGroupKeyPrefix, tvl_models::kGroupKeyPrefix, tvl_models::kSnippetKeyPrefix,
    tvl_models::kFileKeyPrefix};

// The fewest groups a scan parses on a thread of its own.
constexpr std::size_t kGroupsPerRun = 16;
// Beyond this many writes between two walks, one scan is cheaper.
constexpr std::size_t kMostNotedWrites = 4096;
// The group changes remembered by key: a walk after more walks all anew.
constexpr std::size_t kMostLoggedGroupChanges = 64;
// The snippets' places cleared that are remembered: a rebuild after more
// walks every snippet.
constexpr std::size_t kMostLoggedDerivedChanges = 256;

bool valid_utf8(std::string_view s) {
  return simdjson::validate_utf8(s.data(), s.size());
}

bool key_before(const LibraryCache::Offered& offered, std::string_view key) { return offered.key < key; }

// A group record of any kind: a root group, a group or a shared copy.
bool names_a_group(std::string_view key) {
  return keys::is_root_group(key) || keys::is_group(key) || keys::is_shared_group(key);
}

// A file's summary as a scan keeps it: every field `File::summary_from_json`
// reads, in a few bytes each beyond their texts. A large library's file
// records are mostly their contents, which a summary leaves out; its key,
// nearly always the record's own, is kept only where it is not. A
// snippet's is every field of what `Snippet::summary_from_json` reads,
// which leaves its keys and times empty.
namespace summary {

enum Has : unsigned char {
  kOwnKey = 1,
  kType = 2,
  kLanguage = 4,
  kSize = 8,
  kAbbrMatch = 16,
  kExpandIn = 32,
  kHotkey = 64,
};

void put_count(std::string& out, std::size_t count) {
  for (; count >= 0x80; count >>= 7) out.push_back(static_cast<char>((count & 0x7f) | 0x80));
  out.push_back(static_cast<char>(count));
}
void put_text(std::string& out, std::string_view text) {
  put_count(out, text.size());
  out.append(text);
}
void put_word(std::string& out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((word >> shift) & 0xff));
}
void put_texts(std::string& out, const std::vector<std::string>& texts) {
  put_count(out, texts.size());
  for (const auto& text : texts) put_text(out, text);
}

void write(const File& file, std::string_view record_key, std::string& out) {
  unsigned char has = 0;
  if (file.key != record_key) has |= kOwnKey;
  if (file.type) has |= kType;
  if (file.language) has |= kLanguage;
  if (file.size) has |= kSize;
  if (file.abbr_match) has |= kAbbrMatch;
  if (file.expand_in) has |= kExpandIn;
  if (file.hotkey) has |= kHotkey;
  out.push_back(static_cast<char>(has));
  put_word(out, static_cast<std::uint32_t>(file.valid));
  if ((has & kOwnKey) != 0) put_text(out, file.key);
  put_text(out, file.super_key);
  put_text(out, file.filename);
  if (file.type) put_text(out, *file.type);
  if (file.language) put_text(out, *file.language);
  if (file.size) put_text(out, *file.size);
  put_text(out, file.env);
  put_text(out, file.abbr);
  if (file.abbr_match) put_text(out, *file.abbr_match);
  if (file.expand_in) {
    put_text(out, file.expand_in->type);
    put_texts(out, file.expand_in->value);
  }
  if (file.hotkey) put_text(out, *file.hotkey);
  put_texts(out, file.voice_alias);
}

enum SnippetHas : unsigned char {
  kGid = 1,
  kPublic = 2,
  kRawUrl = 4,
  kPluginMode = 8,
  kPluginModeOn = 16,
  kPluginEntry = 32,
};

void write(const Snippet& snippet, std::string& out) {
  unsigned char has = 0;
  if (snippet.gid) has |= kGid;
  if (snippet.is_public) has |= kPublic;
  if (snippet.raw_url) has |= kRawUrl;
  if (snippet.plugin_mode) has |= kPluginMode;
  if (snippet.plugin_mode.value_or(false)) has |= kPluginModeOn;
  if (snippet.plugin_entry) has |= kPluginEntry;
  out.push_back(static_cast<char>(has));
  put_word(out, static_cast<std::uint32_t>(snippet.flag));
  put_text(out, snippet.key);
  put_text(out, snippet.super_key);
  put_text(out, snippet.description);
  put_texts(out, snippet.files);
  put_text(out, snippet.created_at);
  put_text(out, snippet.updated_at);
  if (snippet.gid) put_text(out, *snippet.gid);
  if (snippet.raw_url) put_text(out, *snippet.raw_url);
  if (snippet.plugin_entry) put_text(out, *snippet.plugin_entry);
}

// Reads what `write` wrote from `at` on; only ever given its own bytes.
class Reader {
 public:
  explicit Reader(const char* at) : at_(reinterpret_cast<const unsigned char*>(at)) {}
  unsigned char byte() { return *at_++; }
  std::uint32_t word() {
    std::uint32_t word = 0;
    for (int shift = 0; shift < 32; shift += 8) word |= static_cast<std::uint32_t>(byte()) << shift;
    return word;
  }
  std::size_t count() {
    std::size_t count = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = byte();
      count |= static_cast<std::size_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return count;
    }
  }
  std::string text() {
    const std::size_t size = count();
    std::string out(reinterpret_cast<const char*>(at_), size);
    at_ += size;
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out(count());
    for (auto& text : out) text = this->text();
    return out;
  }

 private:
  const unsigned char* at_;
};

File read(const char* at, std::string_view record_key) {
  Reader in(at);
  const unsigned char has = in.byte();
  File file;
  file.valid = static_cast<std::int32_t>(in.word());
  file.key = (has & kOwnKey) != 0 ? in.text() : std::string(record_key);
  file.super_key = in.text();
  file.filename = in.text();
  if ((has & kType) != 0) file.type = in.text();
  if ((has & kLanguage) != 0) file.language = in.text();
  if ((has & kSize) != 0) file.size = in.text();
  file.env = in.text();
  file.abbr = in.text();
  if ((has & kAbbrMatch) != 0) file.abbr_match = in.text();
  if ((has & kExpandIn) != 0) {
    ExpandIn expand_in;
    expand_in.type = in.text();
    expand_in.value = in.texts();
    file.expand_in = std::move(expand_in);
  }
  if ((has & kHotkey) != 0) file.hotkey = in.text();
  file.voice_alias = in.texts();
  return file;
}

Snippet read_snippet(const char* at) {
  Reader in(at);
  const unsigned char has = in.byte();
  Snippet snippet;
  snippet.flag = static_cast<std::int32_t>(in.word());
  snippet.is_public = (has & kPublic) != 0;
  if ((has & kPluginMode) != 0) snippet.plugin_mode = (has & kPluginModeOn) != 0;
  snippet.key = in.text();
  snippet.super_key = in.text();
  snippet.description = in.text();
  snippet.files = in.texts();
  snippet.created_at = in.text();
  snippet.updated_at = in.text();
  if ((has & kGid) != 0) snippet.gid = in.text();
  if ((has & kRawUrl) != 0) snippet.raw_url = in.text();
  if ((has & kPluginEntry) != 0) snippet.plugin_entry = in.text();
  return snippet;
}

}  // namespace summary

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

// A text's mark lives in memory only, compared with the marks this process
// made: any hash serves, and this one reads the texts a scan meets several
// times faster than the standard library's.
std::uint64_t text_hash(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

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
    std::visit([&](const auto& record) { entry.parsed = record; }, fits->record);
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
  entry.view = stored;
  entry.viewed_in = read;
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
  std::vector<StagedRecord> released;
  {
    std::lock_guard lock(mutex_);
    if (freeing_.valid()) freeing_.wait();
    entries_.each([&](Entries::Row& row) {
      if (!keeps_record(row.value) || !is_personal_key(row.key)) return;
      std::visit(
          [&](auto& record) {
            using Held = std::decay_t<decltype(record)>;
            if constexpr (!std::is_same_v<Held, FileSummaryAt> && !std::is_same_v<Held, SnippetSummaryAt>)
              released.push_back(std::move(record));
          },
          row.value.parsed);
      row.value.parsed = std::monostate{};
    });
  }
  // Freed in the order they were made in, as the offered records are.
  std::ranges::sort(released, std::less<>{}, place_of);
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
    row.value.seen = scans_;
  }
  compact_keys();
  return false;
}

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
  std::shared_ptr<const Group> group;
};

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
    row.value.seen = round;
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

std::optional<File> LibraryCache::scanned_summary(std::string_view key, const Entry& entry) const {
  const auto* at = std::get_if<FileSummaryAt>(&entry.parsed);
  if (at == nullptr || at->round != summary_round_ || summary_round_ == 0) return std::nullopt;
  return summary::read(summary_blocks_[at->block].data() + at->at, key);
}

std::optional<Snippet> LibraryCache::scanned_snippet(const Entry& entry) const {
  const auto* at = std::get_if<SnippetSummaryAt>(&entry.parsed);
  if (at == nullptr || at->round != summary_round_ || summary_round_ == 0) return std::nullopt;
  return summary::read_snippet(summary_blocks_[at->block].data() + at->at);
}

void LibraryCache::let_go_summaries() {
  summary_round_ = 0;
  std::vector<std::string>().swap(summary_blocks_);
}

DbResult<void> LibraryCache::scan_all(const Store::Reader& reader, std::uint64_t read,
                                      const Offers& offers) {
  const std::uint32_t round = ++scans_;
  // The first scan meets every key anew: looking each one up before adding
  // it hashed and searched the table twice for every record. Its rows are
  // added in the store's key order, one after another, their slots in the
  // index filled in a few at a time, and none is left unmet. That holds
  // only until a key repaired is met: a later key may be the same as it
  // is now.
  const bool first = entries_.empty();
  bool all_new = first;
  // Each record's row is found or added as the cursor meets it, on this
  // thread, which alone may use the snapshot's transaction, while its key
  // is at hand; its entry is brought up to date with the rest of its
  // window, in the same order. The views of the texts stay valid while
  // the transaction lives.
  // The texts of one window are marked on other threads while this one
  // gathers the next and then updates the entries of the one before. Each
  // run reads only the texts of its own records, which lie in the map as
  // the snapshot's transaction keeps it, and writes only those records'
  // marks, in a window nothing else touches until the runs have ended.
  // The index is made once for every record the store holds (the library
  // is most of them), and brought down to what the library needs after:
  // grown record by record, it was made anew a score of times.
  // A first scan of a small library is read in windows of a third of the
  // store's records, each of two runs at least: the texts of one are marked
  // while the cursor reads the next, where one window of them all was
  // marked only once the cursor had ended, and its records, grown into a
  // list by doubling, touched twice the memory they hold.
  std::size_t most = std::max<std::size_t>(windows_.window, 1);
  if (first) {
    if (auto records = reader.records()) {
      entries_.reserve(*records);
      most = std::min(std::max<std::size_t>(*records / 3, 2 * windows_.per_run), most);
    }
  }
  std::size_t snippets = 0;
  std::vector<Scanned> gathered;
  std::vector<Scanned> marked;
  if (first) {
    gathered.reserve(most);
    marked.reserve(most);
  }
  // The summaries of the records of each window, a block for each run.
  std::vector<std::string> gathered_summaries;
  std::vector<std::string> marked_summaries;
  // The bytes of the texts met: the summaries are kept where they pass
  // `summarize_above_`, and made where the store's pages do, which hold
  // no fewer bytes. The walk reads every text through the file then, those
  // met first as well.
  std::size_t texts_met = 0;
  let_go_summaries();
  bool summarize = false;
  if (summarize_) {
    auto stored = reader.stored_bytes();
    summarize = !stored || *stored > summarize_above_;
  }
  if (summarize) summary_round_ = round;
  std::optional<SharedOutAside> marking;  // of `marked`
  // The groups of `gathered` to be parsed.
  std::size_t groups_gathered = 0;
  // The runs of one window end before those of the next begin, so the scan
  // never takes more threads than one window's.
  // The last window, which the cursor no longer waits on, is marked on
  // this thread as well, and taken at once.
  auto take = [&](bool last = false) {
    // Every row gathered is in the index before anything is taken.
    entries_.place_added();
    const bool had_marking = marking.has_value();
    marking.reset();
    if (!gathered.empty()) {
      const std::span<Scanned> window(gathered);
      // A group's parse costs as much as the marks of dozens of records:
      // a window of groups is shared out by its groups.
      const std::size_t runs =
          std::min(std::max(runs_for(window.size(), windows_.per_run), runs_for(groups_gathered, kGroupsPerRun)),
                   last ? kMaxThreads : kMaxThreads - 1);
      groups_gathered = 0;
      gathered_summaries.resize(runs);
      const std::span<std::string> summaries(gathered_summaries);
      const auto mark = [window, summaries, summarize](
                          std::size_t run, std::size_t from, std::size_t to) {
                        std::string& out = summaries[run];
                        for (Scanned& record : window.subspan(from, to - from)) {
                          record.mark = TextMark{record.value.size(), text_hash(record.value)};
                          record.valid_value = valid_utf8(record.value);
                          // A group, file or snippet that reads, under its own
                          // key, as a walk reads it in the map.
                          if (!record.valid_value || record.repaired_key) continue;
                          if (record.wants_group) {
                            if (auto group = Group::from_json(record.value))
                              record.group = std::make_shared<const Group>(std::move(*group));
                            continue;
                          }
                          if (!summarize) continue;
                          const std::string_view key = record.row->key;
                          const auto at = static_cast<std::uint32_t>(out.size());
                          if (keys::is_any_file(key)) {
                            const auto file = File::summary_from_json(record.value);
                            if (!file) continue;
                            summary::write(*file, key, out);
                          } else if (keys::is_snippet(key) || keys::is_shared_snippet(key)) {
                            const auto snippet = Snippet::summary_from_json(record.value);
                            if (!snippet) continue;
                            summary::write(*snippet, out);
                            record.snippet_summary = true;
                          } else {
                            continue;
                          }
                          record.summarized = true;
                          record.summary_run = static_cast<std::uint32_t>(run);
                          record.summary_at = at;
                        }
                        out.shrink_to_fit();
                      };
      if (last) {
        share_out(window.size(), runs, mark);
      } else {
        marking.emplace(window.size(), runs, mark);
      }
    }
    auto take_marked = [&] {
      take_window(marked, read, round, static_cast<std::uint32_t>(summary_blocks_.size()));
      std::move(marked_summaries.begin(), marked_summaries.end(), std::back_inserter(summary_blocks_));
    };
    if (had_marking) take_marked();
    marked.swap(gathered);
    gathered.clear();
    marked_summaries.swap(gathered_summaries);
    gathered_summaries.clear();
    if (last && !marked.empty()) {
      take_marked();
      marked.clear();
      marked_summaries.clear();
    }
  };
  // Every window gathered, taken.
  auto finish = [&] { take(true); };
  for (const std::string_view prefix : kLibraryPrefixes) {
    OffersInStep offer(offers, prefix);
    const bool of_snippets =
        prefix == tvl_models::kSnippetKeyPrefix || prefix == tvl_models::kSharedSnippetKeyPrefix;
    // Every key of a prefix, repaired or not, is a group's or none is.
    const bool of_groups = names_a_group(prefix);
    auto done = reader.scan(prefix, [&](std::string_view key, std::string_view value) {
      if (of_snippets) ++snippets;
      texts_met += value.size();
      LibraryCache::Offered* offered = offer.next(key);
      std::string repaired_key;
      if (!valid_utf8(key)) {
        repaired_key = to_valid_utf8(std::string(key));
        key = repaired_key;
        all_new = false;
        entries_.place_added();
      }
      Entries::Row& row =
          all_new ? entries_.add_unplaced(key, intern()) : *entries_.find_or_add(key, intern()).first;
      const bool wants_group = summarize_ && of_groups && !keeps_record(row.value);
      if (wants_group) ++groups_gathered;
      gathered.push_back(Scanned{.row = &row,
                                 .value = value,
                                 .offered = offered,
                                 .repaired_key = !repaired_key.empty(),
                                 .valid_value = false,
                                 .mark = {},
                                 .wants_group = wants_group});
      if (gathered.size() == most) take();
      return true;
    });
    if (!done) {
      // What was met so far is taken, as it was record by record.
      finish();
      entries_.fit();
      return std::unexpected(DbError::store(done.error()));
    }
    // The personal groups, which come first, are parsed on other threads
    // while the cursor reads the snippets and files.
    if (prefix == tvl_models::kGroupKeyPrefix && groups_gathered > 0) take();
  }
  finish();
  entries_.fit();
  if (texts_met <= summarize_above_) let_go_summaries();
  scanned_snippets_ = snippets;
  scanned_bytes_ = texts_met;
  if (!first) drop_unmet(round, false);
  compact_keys();
  return {};
}

void LibraryCache::take_personal(Offers records) {
  // Met in a round of its own, as a scan meets every key: the personal
  // entries it does not meet are gone.
  const std::uint32_t round = ++scans_;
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
    row.value.view = {};
    row.value.viewed_in = 0;
    row.value.seen = round;
  }
  drop_unmet(round, true);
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

DbResult<LibrarySnapshot> LibrarySnapshot::load(const Database& db) {
  LibraryCache& cache = detail_state(db).library_cache;
  std::unique_lock lock(cache.mutex());
  const std::uint64_t read = cache.next_read();
  auto refreshed = cache.open_and_refresh([&] { return detail_state(db).store->reader(); }, read);
  if (!refreshed) {
    // What a scan cut short summarized goes with it.
    cache.let_go_summaries();
    return std::unexpected(std::move(refreshed.error()));
  }
  LibrarySnapshot snapshot(db, cache, std::move(lock), std::move(refreshed->reader), read);
  if (refreshed->scanned) {
    snapshot.summaries_.reset(&cache);
    snapshot.give_back_scanned();
  }
  return snapshot;
}

void LibrarySnapshot::give_back_scanned() {
  // The scan read every text in the map's order; a walk reads them again
  // in the tree's, against that order, and with each touch of the map
  // bringing in the block around it, the first few thousand of its
  // snippets mapped the whole library in again. Read through the file,
  // they stay in the system's file cache alone. A small library is left
  // in the map, where it reads faster: told by the scan's count, without
  // a pass over its entries.
  if (cache_->scanned_bytes() <= detail_state(*db_).read_library_through_file_above) return;
  std::vector<std::string_view> scanned;
  scanned.reserve(cache_->entries().size());
  std::size_t bytes = 0;
  cache_->entries().each([&](LibraryCache::Entries::Row& row) {
    if (auto text = in_view(row.value)) {
      scanned.push_back(*text);
      bytes += text->size();
    }
  });
  if (bytes <= detail_state(*db_).read_library_through_file_above) return;
  auto texts = reader_.file_texts();
  if (!texts) return;
  if (!detail_state(*db_).store->unmap_pages_of(scanned)) return;
  through_file_ = std::move(*texts);
}

DbResult<std::optional<std::string_view>> LibrarySnapshot::text(std::string_view key,
                                                                LibraryCache::Entry& entry) const {
  if (const std::string* kept = cache_->repaired(entry)) return std::optional<std::string_view>(*kept);
  if (entry.viewed_in != read_) {
    // Read by an earlier snapshot, whose view of the map has ended.
    auto stored = reader_.get(key);
    if (!stored) return std::unexpected(DbError::store(stored.error()));
    // Written after this snapshot's refresh: the next one reads it again.
    if (!*stored) return std::optional<std::string_view>{};
    entry.view = **stored;
    entry.viewed_in = read_;
  }
  return std::optional<std::string_view>(entry.view);
}

DbResult<std::optional<LiveSnippet>> LibrarySnapshot::read_live(std::string_view key, LibraryCache::Derived& slot,
                                                                bool list_live_keys) const {
  if (slot.entry == nullptr) {
    auto* row = cache_->entries().find(key);
    if (row == nullptr) return std::optional<LiveSnippet>{};
    slot.entry = &row->value;
  }
  auto snippet = owned_from<Snippet>(key, *slot.entry);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return std::optional<LiveSnippet>{};
  LiveSnippet read{std::move(**snippet), {}};
  // The live files as `live_files` finds them, each looked up once for
  // both. Every listed file is depended on, live or not: one that appears
  // or revives changes the live list too.
  read.files.reserve(read.snippet.files.size());
  // The first files' entries and texts are asked for before any is waited
  // on: in a large library each lies anywhere in the cache and the map.
  const std::vector<std::string>& keys = read.snippet.files;
  constexpr std::size_t kAtOnce = 4;
  const std::size_t at_once = std::min(keys.size(), kAtOnce);
  std::array<LibraryCache::Entry*, kAtOnce> first{};
  for (std::size_t i = 0; i < at_once; ++i) cache_->entries().prefetch(keys[i]);
  for (std::size_t i = 0; i < at_once; ++i) {
    first[i] = cache_->depend(keys[i], slot);
    if (first[i] != nullptr) read_text_ahead(*first[i]);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& file_key = keys[i];
    LibraryCache::Entry* entry = i < at_once ? first[i] : cache_->depend(file_key, slot);
    if (!entry) continue;
    DbResult<std::optional<File>> file = std::optional<File>{};
    if (auto summary = list_live_keys ? std::nullopt : cache_->scanned_summary(file_key, *entry)) {
      *file = std::move(summary);
    } else {
      file = owned_from<File>(file_key, *entry, list_live_keys ? &File::from_json : &File::summary_from_json);
    }
    if (!file) {
      // A store failure is no fault of the file's: the walk ends with it.
      if (!skip_unreadable(*this, file_key, file.error()))
        return std::unexpected(std::move(file.error()));
      continue;
    }
    if (*file && (*file)->valid == 1) read.files.push_back(std::move(**file));
  }
  if (list_live_keys) {
    read.snippet.files = keys_of(read.files);
  } else {
    std::vector<std::string>().swap(read.snippet.files);
  }
  return std::optional<LiveSnippet>(std::move(read));
}

DbResult<LibraryCache::Derived*> LibrarySnapshot::snippet(std::string_view key,
                                                         LibraryCache::Derived& slot) const {
  if (slot.read) return &slot;
  auto read = read_live(key, slot, true);
  if (!read) return std::unexpected(std::move(read.error()));
  // What the trigger rebuild made of it without keeping a copy stays.
  slot.search.reset();
  slot.live = *read ? std::make_shared<const LiveSnippet>(std::move(**read)) : nullptr;
  slot.read = true;
  return &slot;
}

namespace {

// What a read ahead asks for: lines of this size, and of a text no more
// than its start, which is what a read waits on first.
constexpr std::size_t kLineAhead = 64;
constexpr std::size_t kMostTextAhead = 8 * kLineAhead;

}  // namespace

void LibrarySnapshot::read_ahead(const LibraryCache::Derived& slot, int stage) const {
  // A hint only: nothing here is read but what the stage before asked for.
  if (stage >= 2) {
    __builtin_prefetch(&slot);
    return;
  }
  const LibraryCache::Entry* entry = slot.entry;
  if (entry == nullptr || slot.trigger || slot.read) return;
  if (stage == 1) {
    __builtin_prefetch(entry);
    __builtin_prefetch(reinterpret_cast<const char*>(entry) + kLineAhead);
    return;
  }
  read_text_ahead(*entry);
}

void LibrarySnapshot::read_text_ahead(const LibraryCache::Entry& entry) const {
  if (through_file_) return;  // the text is not read in the map
  const auto text = in_view(entry);
  if (!text) return;
  const std::size_t size = std::min(text->size(), kMostTextAhead);
  for (std::size_t at = 0; at < size; at += kLineAhead) __builtin_prefetch(text->data() + at);
}

DbResult<LibrarySnapshot::SnippetRead> LibrarySnapshot::read_snippet(std::string_view key,
                                                                     LibraryCache::Derived& slot) const {
  if (slot.read) return SnippetRead{slot.live, std::nullopt};
  auto read = read_live(key, slot, false);
  if (!read) return std::unexpected(std::move(read.error()));
  return SnippetRead{nullptr, std::move(*read)};
}

std::optional<LibrarySnapshot::PreparedRead> LibrarySnapshot::prepare_snippet(
    const LibraryCache::Derived& slot) const {
  // Only reads: the tables are looked up, never added to, and a text is
  // taken only where this snapshot already holds it in view.
  if (slot.read || slot.entry == nullptr) return std::nullopt;
  auto snippet = cache_->scanned_snippet(*slot.entry);
  if (!snippet) snippet = prepared_from<Snippet>(*slot.entry, &Snippet::summary_from_json);
  if (!snippet) return std::nullopt;
  PreparedRead prepared{{std::move(*snippet), {}}, {}};
  const std::vector<std::string>& keys = prepared.live.snippet.files;
  prepared.files.reserve(keys.size());
  prepared.live.files.reserve(keys.size());
  // `find` writes nothing, as `RecordTable` is looked up by key alone.
  LibraryCache::Entries& entries = cache_->entries();
  for (const std::string& key : keys) entries.prefetch(key);
  for (const std::string& key : keys) {
    auto* row = entries.find(key);
    LibraryCache::Entry* entry = row != nullptr ? &row->value : nullptr;
    prepared.files.push_back(entry);
    if (entry == nullptr) continue;
    auto file = cache_->scanned_summary(key, *entry);
    if (!file) file = prepared_from<File>(*entry, &File::summary_from_json);
    // One that does not read is logged and passed over by the usual read.
    if (!file) return std::nullopt;
    if (file->valid == 1) prepared.live.files.push_back(std::move(*file));
  }
  return prepared;
}

void LibrarySnapshot::note_prepared(LibraryCache::Derived& slot, std::span<const std::string> keys,
                                    std::span<LibraryCache::Entry* const> files) const {
  for (std::size_t i = 0; i < keys.size(); ++i) cache_->depend(keys[i], files[i], slot);
}

}  // namespace tvl_db
