// The reads of a library snapshot: a text, a snippet and its live files by
// key, as the cache holds them, and the reads ahead of a walk.

#include "library_snapshot.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "database_state.h"
#include "heap_trim.h"
#include "share_out.h"
#include "tree_walk.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {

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
  // The pages from the first text in the map to the end of the last go
  // back in one call, as a read's pages do (pages_read.h): the library is
  // most of the store, and a list of its texts' views, joined into runs
  // of pages and given back a run at a time, took some 25 ms at 100,000
  // snippets on the build's one thread, where the one call takes 7. What
  // lies in between (the other records, the tree's branch pages) reads the
  // same from the file when next touched.
  const char* first = nullptr;
  const char* end = nullptr;
  std::size_t bytes = 0;
  cache_->entries().each([&](LibraryCache::Entries::Row& row) {
    const auto text = in_view(row.value);
    if (!text || text->empty()) return;
    if (first == nullptr || std::less<>{}(text->data(), first)) first = text->data();
    if (end == nullptr || std::less<>{}(end, text->data() + text->size())) end = text->data() + text->size();
    bytes += text->size();
  });
  if (bytes <= detail_state(*db_).read_library_through_file_above) return;
  auto texts = reader_.file_texts();
  if (!texts) return;
  const std::string_view stretch(first, static_cast<std::size_t>(end - first));
  if (!detail_state(*db_).store->unmap_pages_of(std::span(&stretch, 1))) return;
  through_file_ = std::move(*texts);
  // The scan's records as its threads met them are gone too, freed on the
  // heaps of threads that have ended, which no later block of the walk
  // takes up: given back to the system rather than kept beside everything
  // the walk then makes.
  detail::trim_heap();
}

namespace {

// Where the key ranges of a prefix whose texts are taken into view side by
// side begin, after the prefix: a library key ends in lower-case hex
// digits, so four ranges of about as many records each.
constexpr std::array<std::string_view, 3> kViewSplits = {"4", "8", "c"};
// The fewest texts worth another thread.
constexpr std::size_t kViewedPerThread = 8192;

}  // namespace

DbResult<void> LibrarySnapshot::view_texts_under(std::span<const std::string_view> prefixes) const {
  if (through_file_) return {};
  // Where most are kept parsed (after a restore, which hands its records
  // over) the walk reads few texts: a pass would only map every page of
  // the library in beside whatever the caller holds.
  std::vector<std::size_t> under(prefixes.size());
  std::vector<std::size_t> to_read(prefixes.size());
  cache_->entries().each([&](LibraryCache::Entries::Row& row) {
    for (std::size_t p = 0; p < prefixes.size(); ++p) {
      if (!row.key.starts_with(prefixes[p])) continue;
      ++under[p];
      const auto& parsed = row.value.parsed;
      const bool kept = std::holds_alternative<std::shared_ptr<const Snippet>>(parsed) ||
                        std::holds_alternative<std::shared_ptr<const File>>(parsed);
      if (!kept && row.value.viewed_in != read_) ++to_read[p];
    }
  });
  // Each prefix cut into key ranges, read side by side through reads of
  // this snapshot's store state: the pass, on the calling thread alone,
  // was a tenth of a large library's upload with nothing else to do.
  struct Range {
    std::string_view prefix;
    std::string from;
    std::string to;  // empty: the prefix's end
    Store::Result<void> done;
  };
  std::vector<Range> ranges;
  std::size_t texts = 0;
  for (std::size_t p = 0; p < prefixes.size(); ++p) {
    if (to_read[p] * 2 < under[p]) continue;
    texts += to_read[p];
    const std::string prefix(prefixes[p]);
    for (std::size_t k = 0; k <= kViewSplits.size(); ++k) {
      ranges.push_back({prefixes[p], k == 0 ? prefix : prefix + std::string(kViewSplits[k - 1]),
                        k < kViewSplits.size() ? prefix + std::string(kViewSplits[k]) : std::string(), {}});
    }
  }
  if (ranges.empty()) return {};
  // Each range's entries are its own, so the threads change none that
  // another reads; the table itself is only looked in.
  const std::function<bool(std::string_view, std::string_view)> view = [&](std::string_view key,
                                                                           std::string_view value) {
    auto* row = cache_->entries().find(key);
    if (row != nullptr && row->value.viewed_in != read_ && !cache_->repaired(row->value)) {
      row->value.set_view(value, read_);
    }
    return true;
  };
  std::atomic<std::size_t> next{0};
  const auto take_ranges = [&](const Store::Reader& in) {
    for (std::size_t r = next++; r < ranges.size(); r = next++) {
      ranges[r].done = in.scan_range(ranges[r].prefix, ranges[r].from, ranges[r].to, view);
    }
  };
  {
    // A helper that cannot read the store as this snapshot does (a write
    // landed since) leaves its ranges to the others.
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min(ranges.size(), runs_for(texts, kViewedPerThread));
    for (std::size_t h = 1; h < threads; ++h) {
      try {
        helpers.emplace_back([&] {
          if (auto own = reader_.alike()) take_ranges(*own);
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    take_ranges(reader_);
  }
  for (auto& range : ranges) {
    if (!range.done) return std::unexpected(DbError::store(range.done.error()));
  }
  return {};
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
    entry.set_view(**stored, read_);
    return std::optional<std::string_view>(**stored);
  }
  return std::optional<std::string_view>(entry.view());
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
    if (first[i] != nullptr) ask_for(read_text_ahead(*first[i]));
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
  // What the trigger rebuild and the searches made of it without keeping
  // a copy stays: it is of the same texts.
  slot.live = *read ? std::make_shared<const LiveSnippet>(std::move(**read)) : nullptr;
  slot.read = true;
  return &slot;
}

namespace {

// What a read ahead asks for of a text: no more than its start, which is
// what a read waits on first.
constexpr std::size_t kMostTextAhead = 8 * LibrarySnapshot::kLineAhead;

}  // namespace

std::span<const char> LibrarySnapshot::read_ahead(const LibraryCache::Derived& slot, int stage) const {
  // A hint only: nothing here is read but what the stage before asked for.
  if (stage >= 2) return {reinterpret_cast<const char*>(&slot), 1};
  const LibraryCache::Entry* entry = slot.entry;
  if (entry == nullptr || slot.trigger || slot.read) return {};
  // Its first two lines.
  if (stage == 1) return {reinterpret_cast<const char*>(entry), kLineAhead + 1};
  return read_text_ahead(*entry);
}

void LibrarySnapshot::ask_for_records(std::span<const std::string> keys) const {
  LibraryCache::Entries& entries = cache_->entries();
  std::array<std::uint32_t, kMostAskedFor> hashes{};
  const std::size_t n = std::min(keys.size(), kMostAskedFor);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = LibraryCache::Entries::hash_of(keys[i]);
    entries.prefetch_hashed(hashes[i]);
  }
  for (std::size_t i = 0; i < n; ++i) entries.prefetch_row(hashes[i]);
  for (std::size_t i = 0; i < n; ++i) entries.prefetch_key(hashes[i]);
  // `find` writes nothing, as `RecordTable` is looked up by key alone.
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto* row = entries.find(keys[i], hashes[i])) ask_for(read_text_ahead(row->value));
  }
}

std::span<const char> LibrarySnapshot::read_text_ahead(const LibraryCache::Entry& entry) const {
  if (through_file_) return {};  // the text is not read in the map
  const auto text = in_view(entry);
  if (!text) return {};
  return {text->data(), std::min(text->size(), kMostTextAhead)};
}

DbResult<LibrarySnapshot::SnippetRead> LibrarySnapshot::read_snippet(std::string_view key,
                                                                     LibraryCache::Derived& slot) const {
  if (slot.read) return SnippetRead{slot.live, std::nullopt};
  auto read = read_live(key, slot, false);
  if (!read) return std::unexpected(std::move(read.error()));
  return SnippetRead{nullptr, std::move(*read)};
}

DbResult<std::shared_ptr<const LiveSnippet>> LibrarySnapshot::whole_snippet(
    std::string_view key, LibraryCache::Derived& slot) const {
  if (slot.read) return slot.live;
  auto read = read_live(key, slot, true);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::shared_ptr<const LiveSnippet>{};
  return std::make_shared<const LiveSnippet>(std::move(**read));
}

std::optional<LibrarySnapshot::WholeRead> LibrarySnapshot::whole_read_in(std::string_view key,
                                                                         const LibraryCache::Derived& slot,
                                                                         const Store::Reader& in) const {
  // A copy read through the file is this snapshot's thread's alone.
  if (slot.read || through_file_) return std::nullopt;
  LibraryCache::Entry* entry = slot.entry;
  if (entry == nullptr) {
    auto* row = cache_->entries().find(key);
    if (row == nullptr) return std::nullopt;
    entry = &row->value;
  }
  auto snippet = read_in<Snippet>(key, *entry, in, &Snippet::from_json);
  if (!snippet) return std::nullopt;
  WholeRead read{entry, {std::move(*snippet), {}}, {}};
  const std::vector<std::string>& keys = read.live.snippet.files;
  read.files.reserve(keys.size());
  read.live.files.reserve(keys.size());
  for (const std::string& file_key : keys) {
    auto* row = cache_->entries().find(file_key);
    LibraryCache::Entry* file_entry = row != nullptr ? &row->value : nullptr;
    read.files.push_back(file_entry);
    if (file_entry == nullptr) continue;
    auto file = read_in<File>(file_key, *file_entry, in, &File::from_json);
    if (!file) return std::nullopt;
    if (file->valid == 1) read.live.files.push_back(std::move(*file));
  }
  return read;
}

void LibrarySnapshot::prepare_snippets(std::span<const LibraryCache::Derived* const> slots,
                                       std::span<std::optional<PreparedRead>> out) const {
  // Only reads: the tables are looked up, never added to, and a text is
  // taken only where this snapshot already holds it in view.
  const auto plain = [](const LibraryCache::Derived* slot) {
    return slot != nullptr && !slot->read && slot->entry != nullptr;
  };
  for (const LibraryCache::Derived* slot : slots) {
    if (slot != nullptr) __builtin_prefetch(&slot->entry);
  }
  for (const LibraryCache::Derived* slot : slots) {
    if (!plain(slot)) continue;
    __builtin_prefetch(slot->entry);
    __builtin_prefetch(reinterpret_cast<const char*>(slot->entry) + kLineAhead);
  }
  for (const LibraryCache::Derived* slot : slots) {
    if (!plain(slot)) continue;
    if (const char* summary = cache_->summary_ahead(*slot->entry)) __builtin_prefetch(summary);
  }
  // The snippets, and the hash of each file key they list, whose slot in
  // the index is asked for.
  LibraryCache::Entries& entries = cache_->entries();
  // The hashes and the files' views are held in room this thread keeps
  // from one call to the next: made for each call and each snippet, they
  // were a few allocations a snippet of a first build.
  // A piece of snippets of many files leaves its room to no later one.
  constexpr std::size_t kViewsKept = 256;
  thread_local std::vector<std::uint32_t> hashes;
  thread_local std::vector<summary::FileView> views;
  // The file keys of the snippets, each read once, and where each read's
  // begin among them: a key a summary keeps in 17 bytes is written out
  // anew at each read of its list, which these passes read three times.
  // Written out into rooms that never move as more are added.
  thread_local std::vector<std::string_view> listed_keys;
  thread_local std::vector<std::pair<std::size_t, std::size_t>> key_runs;  // first, count
  thread_local std::deque<std::array<char, summary::kKeyRoom>> rooms;
  hashes.clear();
  views.clear();
  listed_keys.clear();
  key_runs.assign(out.size(), {0, 0});
  if (views.capacity() > kViewsKept) std::vector<summary::FileView>().swap(views);
  if (hashes.capacity() > kViewsKept) std::vector<std::uint32_t>().swap(hashes);
  if (listed_keys.capacity() > kViewsKept) std::vector<std::string_view>().swap(listed_keys);
  if (rooms.size() > kViewsKept) rooms.clear();
  std::size_t roomed = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    out[i].reset();
    if (!plain(slots[i])) continue;
    PreparedRead* prepared = nullptr;
    if (const char* at = cache_->scanned_snippet_at(*slots[i]->entry)) {
      prepared = &out[i].emplace();
      prepared->in_place.emplace(LiveView{summary::read_snippet_view(at), {}});
    } else if (auto snippet = prepared_from<Snippet>(*slots[i]->entry, &Snippet::summary_from_json)) {
      prepared = &out[i].emplace();
      prepared->live.emplace(LiveSnippet{std::move(*snippet), {}});
    } else {
      continue;
    }
    const std::size_t first = listed_keys.size();
    const bool in_summary = prepared->in_place.has_value();
    prepared->each_key([&](std::string_view key) {
      if (in_summary && key.size() <= summary::kKeyRoom) {
        if (roomed == rooms.size()) rooms.emplace_back();
        std::memcpy(rooms[roomed].data(), key.data(), key.size());
        key = {rooms[roomed++].data(), key.size()};
      }
      listed_keys.push_back(key);
      hashes.push_back(LibraryCache::Entries::hash_of(key));
      entries.prefetch_hashed(hashes.back());
    });
    key_runs[i] = {first, listed_keys.size() - first};
    prepared->files.reserve(key_runs[i].second);
  }
  for (const std::uint32_t hash : hashes) entries.prefetch_row(hash);
  for (const std::uint32_t hash : hashes) entries.prefetch_key(hash);
  // `find` writes nothing, as `RecordTable` is looked up by key alone.
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::optional<PreparedRead>& prepared = out[i];
    if (!prepared) continue;
    const auto [first, listed] = key_runs[i];
    for (std::size_t at = first; at < first + listed; ++at) {
      auto* row = entries.find(listed_keys[at], hashes[at]);
      LibraryCache::Entry* entry = row != nullptr ? &row->value : nullptr;
      prepared->files.push_back(entry);
      if (entry == nullptr) continue;
      if (const char* summary = cache_->summary_ahead(*entry)) __builtin_prefetch(summary);
    }
  }
  // Room for every file read in place, so that no view moves once a
  // snippet holds a span of them.
  std::size_t in_place_files = 0;
  for (std::optional<PreparedRead>& prepared : out) {
    if (!prepared) continue;
    const std::span<LibraryCache::Entry* const> files(prepared->files);
    // Read in place only where every file listed has its summary held.
    if (prepared->in_place && !std::ranges::all_of(files, [&](const LibraryCache::Entry* entry) {
          return entry == nullptr || cache_->scanned_file_at(*entry) != nullptr;
        })) {
      prepared->live.emplace(LiveSnippet{summary::read_snippet(prepared->in_place->snippet.at), {}});
      prepared->in_place.reset();
    }
    if (prepared->in_place) in_place_files += files.size();
  }
  views.reserve(in_place_files);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::optional<PreparedRead>& prepared = out[i];
    if (!prepared) continue;
    const std::span<LibraryCache::Entry* const> files(prepared->files);
    if (LiveView* view = prepared->in_place ? &*prepared->in_place : nullptr) {
      const std::size_t first = views.size();
      for (std::size_t k = 0; k < files.size(); ++k) {
        const LibraryCache::Entry* entry = files[k];
        if (entry == nullptr) continue;
        const std::string_view key = listed_keys[key_runs[i].first + k];
        summary::FileView file = summary::read_view(cache_->scanned_file_at(*entry), key);
        if (file.valid == 1) views.push_back(std::move(file));
      }
      view->files = std::span<const summary::FileView>(views).subspan(first, views.size() - first);
      continue;
    }
    prepared->live->files.reserve(files.size());
    const std::vector<std::string>& keys = prepared->live->snippet.files;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      LibraryCache::Entry* entry = files[k];
      if (entry == nullptr) continue;
      auto file = cache_->scanned_summary(keys[k], *entry);
      if (!file) file = prepared_from<File>(*entry, &File::summary_from_json);
      // One that does not read is logged and passed over by the usual read.
      if (!file) {
        prepared.reset();
        break;
      }
      if (file->valid == 1) prepared->live->files.push_back(std::move(*file));
    }
  }
}

LiveSnippet LibrarySnapshot::PreparedRead::owned() && {
  if (!in_place) return std::move(*live);
  LiveSnippet read{summary::read_snippet(in_place->snippet.at), {}};
  read.files.reserve(in_place->files.size());
  for (const summary::FileView& file : in_place->files) read.files.push_back(summary::read(file.at, file.key));
  return read;
}

void LibrarySnapshot::note_prepared(LibraryCache::Derived& slot, std::span<const std::string> keys,
                                    std::span<LibraryCache::Entry* const> files) const {
  for (std::size_t i = 0; i < keys.size(); ++i) cache_->depend(keys[i], files[i], slot);
}

void LibrarySnapshot::note_prepared(LibraryCache::Derived& slot, std::span<const std::string_view> keys,
                                    std::span<LibraryCache::Entry* const> files) const {
  for (std::size_t i = 0; i < keys.size(); ++i) cache_->depend(keys[i], files[i], slot);
}

void LibrarySnapshot::note_prepared(LibraryCache::Derived& slot, summary::Texts keys,
                                    std::span<LibraryCache::Entry* const> files) const {
  std::size_t i = 0;
  for (const std::string_view key : keys) cache_->depend(key, files[i++], slot);
}

void LibrarySnapshot::note_prepared_beside(LibraryCache::Derived& slot, std::span<const std::string_view> keys,
                                           std::span<LibraryCache::Entry* const> files) const {
  for (std::size_t i = 0; i < keys.size(); ++i) cache_->depend_beside(keys[i], files[i], slot);
}

void LibrarySnapshot::note_prepared_beside(LibraryCache::Derived& slot, summary::Texts keys,
                                           std::span<LibraryCache::Entry* const> files) const {
  std::size_t i = 0;
  for (const std::string_view key : keys) cache_->depend_beside(key, files[i++], slot);
}

}  // namespace tvl_db
