// The files of trigger entries as the store holds them now, for the
// expansion of an entry and for the readers of the whole list: each read
// in one read of the store, whose pages are given back as it goes.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array_runs.h"
#include "database_state.h"
#include "database_steps.h"
#include "orvane_utils/log.h"
#include "pages_read.h"
#include "share_out.h"
#include "tvl_db/database.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/json/writer.h"

namespace tvl_db {
namespace {

// Whether `stored`, the file an entry was made of as stored now, still
// expands under that entry's abbreviation.
bool still_listed(const File& stored, const TriggerEntry& entry) {
  return stored.valid != 0 && stored.abbr == entry.abbr();
}

// Gives back the pages a large read of files took from the store's map,
// once they are parsed: the readers keep copies, and nothing reads those
// files again soon.
void give_back(detail::PagesRead& pages) {
  if (auto released = pages.give_back(); !released) {
    orvane_utils::log::warn("tvl_db", "[Triggers] {}", released.error());
  }
}

// The pages a read of files takes from the store's map, given back by
// `give_back` as the read goes and, however it ends, at its end. Declared
// after the read's reader, so that its texts are still valid then.
class PagesGivenBack : public detail::PagesRead {
 public:
  using PagesRead::PagesRead;
  PagesGivenBack(const PagesGivenBack&) = delete;
  PagesGivenBack& operator=(const PagesGivenBack&) = delete;
  ~PagesGivenBack() { tvl_db::give_back(*this); }
};

// How many texts a read of many files finds in the keys' order, or parses
// in the map's, before it gives back the pages read: some megabytes of the
// map resident at a time, in some hundred calls at 100,000 snippets.
constexpr std::size_t kGiveBackEvery = 1024;
// The same for the search of the texts in the keys' order, whose leaves lie
// all over the map: with each leaf read the system maps the pages around
// it, and 1,024 texts found held up to some 24 MiB of the map resident at
// 100,000 snippets, some 8 MiB at 256.
constexpr std::size_t kKeyWalkGivesBackEvery = 256;
// The fewest texts a thread of their own parses in a read of many files
// in the map's order: a file's parse is some microseconds, a thread's start
// some tens.
constexpr std::size_t kFilesParsedPerRun = 512;

// Parses one stored file's text as `get_file` does.
tvl_models::json::Result<File> parsed_file(std::string_view text, std::string& repaired) {
  return File::from_json(valid_utf8_view(text, repaired));
}

// The text of the file of `key`, at `place` of a read, as it lies in the
// map, its pages noted in `pages`; none for a file not stored, which
// `visit` is told of as null.
template <class Visit>
DbResult<std::optional<std::string_view>> stored_text(const Store::Reader& reader, std::string_view key,
                                                      std::size_t place, detail::PagesRead& pages, Visit& visit) {
  auto stored = reader.get(key);
  if (!stored) return std::unexpected(DbError::store(stored.error()));
  if (!*stored) {
    visit(place, static_cast<File*>(nullptr));
    return std::nullopt;
  }
  pages.add(**stored);
  return *stored;
}

// Reads the file of each of `count` keys, `key_of(place)`, as `get_file`
// does, all in the read `reader` instead of one read each: `visit(place,
// file)` with the file as stored (null when absent), parsed from where its
// text lies in the map. A file that does not read fails the whole with
// Serialization when `unreadable_fails`, and is passed over otherwise. In
// the keys' order; the texts read are noted in `pages`, for the caller to
// give back.
template <class KeyOf, class Visit>
DbResult<void> read_files_in(const Store::Reader& reader, detail::PagesRead& pages, std::size_t count,
                             KeyOf&& key_of, bool unreadable_fails, Visit&& visit) {
  std::string repaired;
  for (std::size_t place = 0; place < count; ++place) {
    auto stored = stored_text(reader, key_of(place), place, pages, visit);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) continue;
    auto parsed = parsed_file(**stored, repaired);
    if (parsed) {
      visit(place, &*parsed);
    } else if (unreadable_fails) {
      return std::unexpected(DbError::serialization(parsed.error().text()));
    }
  }
  return {};
}

// `read_files_in` in a read of its own, whose pages are given back by its
// end.
template <class KeyOf, class Visit>
DbResult<void> read_files(const detail::DatabaseState& state, std::size_t count, KeyOf&& key_of,
                          bool unreadable_fails, Visit&& visit) {
  auto reader = state.store->reader();
  if (!reader) return std::unexpected(DbError::store(reader.error()));
  PagesGivenBack pages(*state.store);
  return read_files_in(*reader, pages, count, std::forward<KeyOf>(key_of), unreadable_fails,
                       std::forward<Visit>(visit));
}

// `read_files` for a reader that takes the files in any order, of many
// files at once, passing over those that do not read: the texts are found
// in the order of their keys, where a page of the tree once passed is not
// read again, and parsed in the order they lie in the map, their pages
// given back every `kGiveBackEvery` texts. In the keys' order, the texts of
// 100,000 files lay all over the map: each stretch given back was nearly
// all of it, and what the system had read in around each page was gone
// before it was read. The parsing is shared out in runs of the map's
// order, so that `visit` is called on several threads at once, the files
// of a run in their order and the runs in any.
//
// The search for the texts gives back the tree's pages it read every
// `kKeyWalkGivesBackEvery` texts found: the tree's leaves lie all over the map
// among the texts, and the system maps in the pages around each leaf read,
// so that by the last of 100,000 keys some 600 MiB of the map was resident
// at once. The stretch given back is that of the texts found, nearly the
// whole map; the next leaf is mostly the one last read or the next in the
// keys, so little is read again.
template <class Visit>
DbResult<void> read_files_in_map_order(const detail::DatabaseState& state, std::span<const TriggerEntry> entries,
                                       Visit&& visit) {
  std::vector<std::uint32_t> places(entries.size());
  for (std::size_t place = 0; place < places.size(); ++place) places[place] = static_cast<std::uint32_t>(place);
  std::ranges::stable_sort(places, std::less<>{},
                           [&](const std::uint32_t place) { return entries[place].file_key(); });
  auto reader = state.store->reader();
  if (!reader) return std::unexpected(DbError::store(reader.error()));
  struct Found {
    std::string_view text;  // as stored, in the map
    std::uint32_t place = 0;
  };
  std::vector<Found> found;
  found.reserve(places.size());
  PagesGivenBack pages(*state.store);
  for (const std::uint32_t place : places) {
    auto stored = stored_text(*reader, entries[place].file_key(), place, pages, visit);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) continue;
    found.push_back({**stored, place});
    if (pages.size() >= kKeyWalkGivesBackEvery) give_back(pages);
  }
  // The tree's pages the keys' walk read, before the texts are read again
  // from the start of the map.
  give_back(pages);
  std::ranges::stable_sort(found, std::less<>{}, [](const Found& f) { return f.text.data(); });
  // Runs of the map's order are parsed side by side, each giving back its
  // own stretch of the map as often as the runs together gave back one,
  // while this thread holds the read their texts lie in: the parsing, and
  // what the visit makes of each file, is most of the read. Two at most:
  // the inline search's read ahead at start runs beside the start's other
  // builds, and on four threads the program held some 5 MiB more at 1 s
  // after ready.
  const std::size_t runs = runs_for(found.size(), kFilesParsedPerRun, 2);
  const std::size_t every = kGiveBackEvery / runs;
  std::mutex failed_lock;
  std::exception_ptr failed;
  std::atomic<bool> stop{false};
  share_out(found.size(), runs,
            [&](std::size_t, std::size_t from, std::size_t to) {
              try {
                PagesGivenBack run_pages(*state.store);
                std::string repaired;
                for (std::size_t at = from; at < to && !stop.load(std::memory_order_relaxed); ++at) {
                  const Found& f = found[at];
                  run_pages.add(f.text);
                  if (auto parsed = parsed_file(f.text, repaired)) visit(f.place, &*parsed);
                  if (run_pages.size() >= every) give_back(run_pages);
                }
              } catch (...) {
                stop = true;
                const std::lock_guard lock(failed_lock);
                if (!failed) failed = std::current_exception();
              }
            });
  if (failed) std::rethrow_exception(failed);
  return {};
}

// `read_files` of the files of `entries`, a file that does not read
// failing the whole.
template <class Visit>
DbResult<void> read_entries_files(const detail::DatabaseState& state, std::span<const TriggerEntry> entries,
                                  Visit&& visit) {
  return read_files(
      state, entries.size(), [&](std::size_t place) { return entries[place].file_key(); }, true, visit);
}

// The files' keys of `entries`, copied together in one text, in about the
// order of the keys: by the eight bytes after the prefix all the keys
// share, ties in any order. Only the look-ups go in this order, for the
// tree's leaves; searched for from the entries themselves, each look-up
// waited on its entry in memory and cost what the order saved.
struct KeysInOrder {
  std::string chars;
  struct Key {
    std::uint64_t head = 0;  // the key's bytes after the shared prefix, the first the most significant
    std::uint32_t at = 0;    // in `chars`
    std::uint32_t size = 0;
    std::uint32_t place = 0;  // of its entry
  };
  std::vector<Key> keys;
  std::string_view key(const Key& k) const { return std::string_view(chars).substr(k.at, k.size); }
};

KeysInOrder files_keys_in_order(std::span<const TriggerEntry> entries) {
  KeysInOrder out;
  out.keys.resize(entries.size());
  for (std::size_t place = 0; place < entries.size(); ++place) {
    const std::string_view key = entries[place].file_key();
    out.keys[place] = {.at = static_cast<std::uint32_t>(out.chars.size()),
                       .size = static_cast<std::uint32_t>(key.size()),
                       .place = static_cast<std::uint32_t>(place)};
    out.chars.append(key);
  }
  const std::string_view first = out.keys.empty() ? std::string_view{} : out.key(out.keys.front());
  std::size_t shared = first.size();
  for (const auto& k : out.keys) {
    const std::string_view within = first.substr(0, shared);
    shared = static_cast<std::size_t>(std::ranges::mismatch(within, out.key(k)).in1 - within.begin());
  }
  for (auto& k : out.keys) {
    const std::string_view rest = out.key(k).substr(shared);
    for (std::size_t i = 0; i < sizeof k.head; ++i) {
      k.head = (k.head << 8) | (i < rest.size() ? static_cast<unsigned char>(rest[i]) : 0U);
    }
  }
  std::ranges::sort(out.keys, std::less<>{}, &KeysInOrder::Key::head);
  return out;
}

// The text of each entry's file where it lies in the map, found in the
// order of their keys in one read of the store (`reader`), its pages noted
// in `pages`; none for a file not stored. In the entries' order the keys
// lie all over the tree, and at 20,000 files the search for them was a
// quarter of a whole list's answer, nearly all of it waiting on the tree's
// leaves; in the keys' order each leaf is read once for the keys it holds.
DbResult<std::vector<std::optional<std::string_view>>> entries_texts_found_in_key_order(
    const Store::Reader& reader, std::span<const TriggerEntry> entries, detail::PagesRead& pages) {
  const KeysInOrder sought = files_keys_in_order(entries);
  std::vector<std::optional<std::string_view>> texts(entries.size());
  for (const auto& k : sought.keys) {
    auto stored = reader.get(sought.key(k));
    if (!stored) return std::unexpected(DbError::store(stored.error()));
    if (*stored) pages.add(**stored);
    texts[k.place] = *stored;
  }
  return texts;
}

// The fewest entries worth a thread of their own in a list's answer: the
// parsing and writing of a file's record is some microseconds, a thread's
// start some tens.
constexpr std::size_t kTriggerFilesPerRun = 512;

// `Library::visit_files` within the read `reader`, the texts read noted in
// `pages`.
DbResult<void> visit_files_in(const Store::Reader& reader, detail::PagesRead& pages,
                              std::span<const std::string_view> keys,
                              const std::function<void(std::size_t, const File&)>& visit) {
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t place = 0; place < order.size(); ++place) order[place] = static_cast<std::uint32_t>(place);
  std::ranges::sort(order, std::less<>{}, [&](const std::uint32_t place) { return keys[place]; });
  return read_files_in(
      reader, pages, order.size(), [&](std::size_t at) { return keys[order[at]]; }, false,
      [&](std::size_t at, const File* stored) {
        if (stored) visit(order[at], *stored);
      });
}

}  // namespace

DbResult<std::optional<std::string>> Library::current_content(const TriggerEntry& entry) const {
  auto stored = get_file(entry.file_key());
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !still_listed(**stored, entry)) return std::nullopt;
  return std::move((*stored)->content);
}

DbResult<void> Library::current_contents(std::span<const TriggerEntry> entries,
                                         const std::function<void(std::size_t, std::string_view)>& visit) const {
  // Read in the list's order, 100,000 snippets' files lay all over the
  // map, and some 300 MiB of it stayed resident until the read's end; the
  // pages read go as the read goes.
  return read_files_in_map_order(db_state(this), entries, [&](std::size_t place, const File* stored) {
    if (stored && still_listed(*stored, entries[place])) visit(place, stored->content);
  });
}

namespace {

// The file a trigger answer gives for an entry whose file is no longer
// stored: what the entry kept of it.
File trigger_file_kept(const TriggerEntry& entry) {
  tvl_models::TriggerEntryFields kept = entry.fields();
  return File{.key = std::move(kept.key),
              .super_key = std::move(kept.super_key),
              .filename = std::move(kept.filename),
              .env = std::move(kept.env),
              .abbr = std::move(kept.abbr),
              .abbr_match = std::move(kept.abbr_match),
              .hotkey = std::move(kept.hotkey),
              .voice_alias = std::move(kept.voice_alias)};
}

// Room for the text of a list of `entries`: a record of the group's
// context and the file's keys besides the file's own texts, so that the
// answer of a large library is seldom moved as it grows.
constexpr std::size_t kTriggerTextRoomEach = 640;

// The records of `entries` written to `w` one after the other, their files
// found in `in` in the order of their keys, then parsed in the entries'
// order; a file no longer stored writes what its entry kept.
DbResult<void> write_trigger_run(const Store::Reader& in, std::span<const TriggerEntry> entries,
                                 detail::PagesRead& pages, tvl_models::json::TextWriter& w) {
  auto texts = entries_texts_found_in_key_order(in, entries, pages);
  if (!texts) return std::unexpected(std::move(texts.error()));
  std::string repaired;
  for (std::size_t place = 0; place < entries.size(); ++place) {
    const TriggerEntry& entry = entries[place];
    const auto& text = (*texts)[place];
    if (!text) {
      entry.write_whole(w, trigger_file_kept(entry));
      continue;
    }
    auto parsed = parsed_file(*text, repaired);
    if (!parsed) return std::unexpected(DbError::serialization(parsed.error().text()));
    entry.write_whole(w, *parsed);
  }
  return {};
}

}  // namespace

DbResult<std::vector<tvl_models::TriggerFile>> Library::trigger_files(std::span<const TriggerEntry> entries) const {
  std::vector<tvl_models::TriggerFile> files;
  files.reserve(entries.size());
  const auto take = [&](std::size_t place, File* stored) {
    const TriggerEntry& entry = entries[place];
    files.push_back(stored ? entry.whole(std::move(*stored)) : entry.whole(trigger_file_kept(entry)));
  };
  auto read = read_entries_files(db_state(this), entries, take);
  if (!read) return std::unexpected(std::move(read.error()));
  return files;
}

// The list is written in runs side by side (`array_written_in_runs`),
// each of a stretch of the entries: its files found in its run's read,
// parsed and written.
DbResult<std::string> Library::trigger_files_text(std::span<const TriggerEntry> entries) const {
  return detail::array_written_in_runs(
      *db_state(this).store,
      {.count = entries.size(), .per_run = kTriggerFilesPerRun, .room_each = kTriggerTextRoomEach,
       .what = "trigger list"},
      [&](const Store::Reader& in, detail::PagesRead& pages, std::size_t from, std::size_t to,
          tvl_models::json::TextWriter& out) {
        return write_trigger_run(in, entries.subspan(from, to - from), pages, out);
      });
}

DbResult<void> Library::visit_files(std::span<const std::string_view> keys,
                                    const std::function<void(std::size_t, const File&)>& visit) const {
  const detail::DatabaseState& state = db_state(this);
  auto reader = state.store->reader();
  if (!reader) return std::unexpected(DbError::store(reader.error()));
  PagesGivenBack pages(*state.store);
  return visit_files_in(*reader, pages, keys, visit);
}

namespace {

// A run's read, as `array_in_runs` hands it to the run's writer.
class StoreRunRead final : public RunRead {
 public:
  StoreRunRead(const Store::Reader& reader, detail::PagesRead& pages) : reader_(reader), pages_(pages) {}
  DbResult<void> visit_files(std::span<const std::string_view> keys,
                             const std::function<void(std::size_t, const File&)>& visit) const override {
    return visit_files_in(reader_, pages_, keys, visit);
  }

 private:
  const Store::Reader& reader_;
  detail::PagesRead& pages_;
};

}  // namespace

DbResult<std::string> Library::array_in_runs(std::size_t count, std::size_t per_run, std::size_t room_each,
                                             const WriteRun& write) const {
  return detail::array_written_in_runs(
      *db_state(this).store, {.count = count, .per_run = per_run, .room_each = room_each, .what = "list"},
      [&](const Store::Reader& in, detail::PagesRead& pages, std::size_t from, std::size_t to,
          tvl_models::json::TextWriter& out) { return write(StoreRunRead(in, pages), from, to, out); });
}

}  // namespace tvl_db
