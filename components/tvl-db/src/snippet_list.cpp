// The snippet list as one JSON text, written where the records lie in the
// store's map. The tree is walked in one state of the store, a few threads
// side by side over the root's children; then, on as many threads, the
// snippets are looked up in their keys' order, each thread over a run of
// keys of its own, and written out; the caller's choice of groups is asked
// only then; the files of the snippets kept are looked up the same way and
// checked; last the written snippets are put together in the tree's order.
// Asked in the tree's order, every look-up was a search from the root to a
// page met at random, half the time of a first list at 100,000 snippets;
// in keys' order, most are found on the page the last one was.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "array_runs.h"
#include "database_state.h"
#include "orvane_utils/log.h"
#include "pages_read.h"
#include "records.h"
#include "tree_walk.h"
#include "tvl_db/database.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/snippet.h"

namespace tvl_db {
namespace {

// A record's text, and what reading it gave.
template <class Read>
struct ListedParsed {
  std::string_view text;
  Read read;
};

// The records of one read of the store, each text where it lies in the map
// and made valid UTF-8 as `Database::get` makes it; the pages of every text
// handed out are noted for giving back. A text lies in the map as long as
// the list's first read is open (every read of the list sees its store, so
// no write may reuse those pages meanwhile); a repaired one is kept in
// `repairs`. One thread's own.
class ListedRecords {
 public:
  ListedRecords(const Database& db, const Store::Reader::Finder& finder, detail::PagesRead& pages,
                std::deque<std::string>& repairs)
      : db_(&db), finder_(&finder), pages_(&pages), repaired_(&repairs) {}

  DbResult<std::optional<std::string_view>> get(std::string_view key) const {
    auto stored = finder_->get(key);
    if (!stored) return std::unexpected(DbError::store(stored.error()));
    if (!*stored) return std::optional<std::string_view>{};
    pages_->add(**stored);
    std::string repaired;
    const std::string_view valid = valid_utf8_view(**stored, repaired);
    if (valid.data() == (*stored)->data()) return std::optional<std::string_view>(valid);
    return std::optional<std::string_view>(repaired_->emplace_back(std::move(repaired)));
  }
  // The record under `key` as `parse` reads it from its text, the text
  // made valid UTF-8 only when it does not read as stored: the parser
  // checks the encoding of every text it takes, so a text it took is
  // valid already. Checked first as well, each text was passed over twice,
  // contents included, about a tenth of the look-ups' time.
  template <class Parse>
  auto get_parsed(std::string_view key, const Parse& parse) const
      -> DbResult<std::optional<ListedParsed<std::invoke_result_t<Parse, std::string_view>>>> {
    using Record = ListedParsed<std::invoke_result_t<Parse, std::string_view>>;
    auto stored = finder_->get(key);
    if (!stored) return std::unexpected(DbError::store(stored.error()));
    if (!*stored) return std::optional<Record>{};
    pages_->add(**stored);
    Record record{.text = **stored, .read = parse(**stored)};
    if (!record.read) {
      std::string repaired;
      if (valid_utf8_view(record.text, repaired).data() != record.text.data()) {
        record.text = repaired_->emplace_back(std::move(repaired));
        record.read = parse(record.text);
      }
    }
    return std::optional<Record>(std::move(record));
  }
  // The record under `key` as `read_record` reads it (`get_parsed`).
  template <class T>
  DbResult<std::optional<T>> record(std::string_view key) const {
    auto read = get_parsed(key, [](std::string_view text) { return T::from_json(text); });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::optional<T>{};
    auto& parsed = (*read)->read;
    if (!parsed) return std::unexpected(DbError::serialization(parsed.error().text()));
    return std::optional<T>(std::move(*parsed));
  }
  const Database& db() const { return *db_; }

 private:
  const Database* db_;
  const Store::Reader::Finder* finder_;
  detail::PagesRead* pages_;
  std::deque<std::string>* repaired_;
};

// What the walks ask of a source: the handle whose unreadable records are
// logged, and that a group which does not read is left out, as every read
// of the library leaves it out.
const Database& database_of(const ListedRecords& records) { return records.db(); }
bool leaves_out_unreadable_groups(const ListedRecords&) { return true; }

// The fewest snippets worth a thread of their own, and the most threads;
// the parts each thread takes one after the other, on average.
constexpr std::size_t kListPerThread = 4096;
constexpr std::size_t kListMostThreads = 8;
constexpr std::size_t kListPartsPerThread = 4;

void list_give_back(detail::PagesRead& pages) {
  if (auto released = pages.give_back(); !released) {
    orvane_utils::log::warn("tvl_db", "[Library] {}", released.error());
  }
}

// Texts kept one after the other in blocks that never move once written
// (a text grown to a part's 5 MiB was copied again at each doubling), so
// that a view of one stays valid: a few large allocations instead of one
// for each key, made and freed on the list's threads, and the last of them
// on the answering thread.
struct ListBlocks {
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::string> blocks;

  std::string_view keep(std::string_view text) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < text.size()) {
      blocks.emplace_back().reserve(std::max(kBlock, text.size()));
    }
    std::string& block = blocks.back();
    const std::size_t at = block.size();
    block += text;
    return std::string_view(block).substr(at);
  }
};

// A part's work over a finder of its read (`run_parts_in_one_state`).
template <class Work>
detail::PartWork with_list_finder(const Work& work) {
  return [work](std::size_t part, const Store::Reader& in) -> DbResult<void> {
    auto finder = in.finder();
    if (!finder) return std::unexpected(DbError::store(finder.error()));
    return work(part, *finder);
  };
}

constexpr std::string_view kListWhat = "snippet list";

// The groups that list snippets, and the group that listed each snippet
// met (by its place among them).
struct ListingGroups {
  std::vector<std::string_view> keys;
  std::vector<std::uint32_t> of_listed;
};

// What a walk of the tree, or of a run of the root's children, met: the
// keys of the snippets listed, depth first, as `get_snippets` meets them
// (a key listed twice, twice), kept in `kept`, with the group that listed
// each; and every group key it entered.
struct ListWalked {
  ListWalked() = default;
  // Moved only: a copy's views would be of the blocks copied from.
  ListWalked(ListWalked&&) = default;
  ListWalked& operator=(ListWalked&&) = default;
  ListWalked(const ListWalked&) = delete;
  ListWalked& operator=(const ListWalked&) = delete;
  ~ListWalked() = default;

  ListBlocks kept;
  std::vector<std::string_view> listed;
  ListingGroups listing;
  std::unordered_set<std::string> entered;
};

// Walks the tree below `root` into `into`.
DbResult<void> walk_listed(const ListedRecords& records, Group root, ListWalked& into) {
  // A group's children come one after the other but where a group below
  // it comes between: most children find their group as the last one's.
  std::unordered_map<std::string_view, std::uint32_t> place_of;
  std::uint32_t last = 0;
  ListingGroups& listing = into.listing;
  return walk_tree_noting(
      records, std::move(root), into.entered, is_any_group_key, [](const Group&) -> DbResult<void> { return {}; },
      [&](const Group& group, const std::string& child) -> DbResult<void> {
        if (!keys::is_snippet(child) && !keys::is_shared_snippet(child)) return {};
        if (listing.keys.empty() || listing.keys[last] != group.key) {
          if (auto found = place_of.find(group.key); found != place_of.end()) {
            last = found->second;
          } else {
            last = static_cast<std::uint32_t>(listing.keys.size());
            listing.keys.push_back(into.kept.keep(group.key));
            place_of.emplace(listing.keys.back(), last);
          }
        }
        into.listed.push_back(into.kept.keep(child));
        listing.of_listed.push_back(last);
        return {};
      });
}

// The fewest children of the root worth a thread of the walk.
constexpr std::size_t kWalkPerThread = 8;

// Whether two of `walks` entered one group: walked one after the other,
// the later would have passed over it.
bool walks_meet(std::span<const ListWalked> walks, const std::string& root_key) {
  std::size_t count = 0;
  for (const auto& walk : walks) count += walk.entered.size();
  std::unordered_set<std::string_view> met;
  met.reserve(count);
  for (const auto& walk : walks) {
    for (const auto& key : walk.entered) {
      if (key != root_key && !met.insert(key).second) return true;
    }
  }
  return false;
}

// The walk of the tree from `root`, on `threads` threads side by side
// (`run_parts_in_one_state`), each part over a run of the root's children
// as the root lists them: the walk, one thread's, held up every list of
// a large library by 70-150 ms. Each part enters the groups it meets as
// the one walk would once nothing before them entered them; when no two
// parts entered one group (the tree lists each group once), the parts
// joined in order are that walk, else the tree is walked again, whole.
DbResult<std::vector<ListWalked>> walked_in_parts(Store& store, const Store::Reader& read,
                                                  const ListedRecords& records, Group root, std::size_t threads,
                                                  std::vector<detail::PagesRead>& pages) {
  std::vector<ListWalked> walks(threads == 1 ? 1 : std::min(root.children.size(), threads * kListPartsPerThread));
  if (walks.size() > 1) {
    std::vector<DbResult<void>> done(walks.size());
    pages.reserve(walks.size());
    while (pages.size() < walks.size()) pages.emplace_back(store);
    detail::run_parts_in_one_state(
        store, read, threads, done, kListWhat,
        with_list_finder([&](std::size_t part, const Store::Reader::Finder& finder) {
          std::deque<std::string> repairs;
          const ListedRecords own(records.db(), finder, pages[part], repairs);
          Group run{.key = root.key};
          const std::size_t from = part * root.children.size() / walks.size();
          const std::size_t to = (part + 1) * root.children.size() / walks.size();
          run.children.assign(root.children.begin() + static_cast<std::ptrdiff_t>(from),
                              root.children.begin() + static_cast<std::ptrdiff_t>(to));
          return walk_listed(own, std::move(run), walks[part]);
        }));
    if (!walks_meet(walks, root.key)) {
      if (auto failed = detail::first_part_error(done); !failed) return std::unexpected(std::move(failed.error()));
      return walks;
    }
    walks.clear();
    walks.emplace_back();
  }
  if (auto done = walk_listed(records, std::move(root), walks.front()); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return walks;
}

// Whether `keep` takes a listed snippet's group. A snippet's group is
// most often the group that lists it, and for it `keep` is asked once for
// all its snippets: asked of each snippet, looking groups up among some
// thousands was a fifth of the snippets' look-ups.
class ListKeptGroups {
 public:
  ListKeptGroups(const std::function<bool(const std::string&)>& keep, const ListingGroups& listing)
      : keep_(keep), listing_(listing), verdicts_(listing.keys.size(), kUnknown) {}

  // Whether `keep` takes the group of `piece`.
  template <class Piece>
  bool keeps(const Piece& piece) {
    if (!piece.in_listing_group) return keep_(std::string(piece.other_group));
    std::uint8_t& verdict = verdicts_[piece.listing_group];
    if (verdict == kUnknown) verdict = keep_(std::string(listing_.keys[piece.listing_group])) ? kKept : kLeft;
    return verdict == kKept;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kKept = 1;
  static constexpr std::uint8_t kLeft = 2;
  const std::function<bool(const std::string&)>& keep_;
  const ListingGroups& listing_;
  std::vector<std::uint8_t> verdicts_;
};

// Whether the file under `key` is live (stored, reads, valid 1), as
// `live_files` judges it: one that does not read is not, and is logged.
bool listed_file_is_live(const ListedRecords& records, std::string_view key) {
  auto record = records.get_parsed(key, [](std::string_view text) { return File::valid_from_json(text); });
  if (!record) {
    skip_unreadable(records, key, record.error());
    return false;
  }
  if (!*record) return false;
  const auto& valid = (*record)->read;
  if (!valid) {
    skip_unreadable(records, key, DbError::serialization(valid.error().text()));
    return false;
  }
  return *valid == 1;
}

// Keys that cut `sample` (sorted here) into `parts` runs of about the same
// size: the run of a key is the number of cuts at or below it.
std::vector<std::string_view> list_cuts(std::vector<std::string_view> sample, std::size_t parts) {
  std::sort(sample.begin(), sample.end());
  std::vector<std::string_view> cuts;
  if (sample.empty()) return cuts;
  for (std::size_t part = 1; part < parts; ++part) cuts.push_back(sample[part * sample.size() / parts]);
  return cuts;
}

std::size_t list_run_of(std::span<const std::string_view> cuts, std::string_view key) {
  return static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), key) - cuts.begin());
}

// Every `step`-th of `count` keys, `key_at(i)`, enough of them to cut into
// `parts` runs of about the same size.
template <class KeyAt>
std::vector<std::string_view> list_sample(std::size_t count, std::size_t parts, const KeyAt& key_at) {
  const std::size_t step = std::max<std::size_t>(1, count / (parts * 64));
  std::vector<std::string_view> sample;
  sample.reserve(count / step + 1);
  for (std::size_t i = 0; i < count; i += step) sample.push_back(key_at(i));
  return sample;
}

// A listed snippet once looked up: its text as stored, where the part
// that looked it up wrote it out with all its files (the stored text
// itself where the two are the same bytes) and listed their keys, and its
// group: the group that listed it first, or another, kept.
struct ListPiece {
  std::string_view text;
  std::uint32_t part = 0;
  bool written = false;
  bool in_listing_group = false;
  std::uint32_t listing_group = 0;
  std::string_view other_group;
  std::string_view as_written;
  std::size_t first_file = 0;
  std::size_t files = 0;
};

// What one part of the snippets' look-ups made: the snippets written one
// after the other, and the keys of their files, kept apart from them (the
// files' phase reads every key twice, and read among the snippets' texts
// that took 30-57 ms of it, against 11-21 on their own), with whether
// each file is live once the files are looked up.
struct ListWritten {
  ListBlocks texts;
  ListBlocks keys;
  std::vector<std::string_view> file_keys;
  // Whether each file's snippet is kept, and then whether the file is live.
  std::vector<char> wanted;
  std::vector<char> live;
};

// Keys in order, most told apart by a number: their eight bytes after
// `skip`, the beginning every key of the sort shares, ties by the whole
// key. A sort of the keys' texts was most of the time of a part's
// look-ups, each comparison reading two keys from all over memory.
struct ListSortKey {
  std::uint64_t word = 0;
  std::string_view key;
  std::uint32_t at = 0;
};

std::uint64_t list_word(std::string_view key, std::size_t skip) {
  std::uint64_t word = 0;
  for (std::size_t i = skip; i < skip + 8; ++i) {
    word = (word << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0U);
  }
  return word;
}

// `keys` by key, then by place.
void list_sort(std::vector<ListSortKey>& keys) {
  if (keys.empty()) return;
  std::size_t skip = keys.front().key.size();
  for (const auto& key : keys) {
    const std::string_view first = keys.front().key;
    std::size_t same = 0;
    const std::size_t most = std::min({skip, key.key.size(), first.size()});
    while (same < most && key.key[same] == first[same]) ++same;
    skip = same;
  }
  for (auto& key : keys) key.word = list_word(key.key, skip);
  std::sort(keys.begin(), keys.end(), [](const ListSortKey& a, const ListSortKey& b) {
    if (a.word != b.word) return a.word < b.word;
    if (a.key != b.key) return a.key < b.key;
    return a.at < b.at;
  });
}

// The bytes a written snippet may take beyond its stored text (the store
// may hold it without the fields that are null).
constexpr std::size_t kListWrittenRoom = 128;

// Looks up the snippets `listed[i]` for each `i` of `picked` (sorted here
// by key) and writes out each that reads into `written`, noting it in
// `pieces` at each place it is listed.
DbResult<void> write_looked_up(const ListedRecords& records, std::span<const std::string_view> listed,
                               const ListingGroups& listing, const std::vector<std::uint32_t>& picked,
                               std::uint32_t part, ListWritten& written, std::span<ListPiece> pieces) {
  std::vector<ListSortKey> sorted;
  sorted.reserve(picked.size());
  for (const std::uint32_t i : picked) sorted.push_back({.key = listed[i], .at = i});
  list_sort(sorted);
  for (std::size_t at = 0; at < sorted.size();) {
    const std::string_view key = sorted[at].key;
    const std::size_t first = at;
    while (at < sorted.size() && sorted[at].key == key) ++at;
    const std::span<const ListSortKey> places(sorted.data() + first, at - first);
    auto record = records.get_parsed(key, [](std::string_view text) { return Snippet::from_json(text); });
    if (!record) {
      if (skip_unreadable(records, key, record.error())) continue;
      return std::unexpected(std::move(record.error()));
    }
    if (!*record) continue;
    const auto& snippet = (*record)->read;
    if (!snippet) {
      for (std::size_t n = 0; n < places.size(); ++n) {
        skip_unreadable(records, key, DbError::serialization(snippet.error().text()));
      }
      continue;
    }
    const std::uint32_t listing_group = listing.of_listed[places.front().at];
    const bool in_listing_group = snippet->super_key == listing.keys[listing_group];
    const std::string_view other_group =
        in_listing_group ? std::string_view() : written.keys.keep(snippet->super_key);
    // Written as `serialize` writes it, into room for about its stored
    // text: grown from nothing, each text was allocated five or six times.
    tvl_models::json::TextWriter out((*record)->text.size() + kListWrittenRoom);
    write_json(out, *snippet);
    // A snippet stored as it is written (nearly every one) is listed from
    // its text where it lies: kept again, the 40 MiB of a list at 100,000
    // snippets were 10,000 pages met for the first time, about a tenth of
    // the look-ups' CPU.
    const std::string_view as_written =
        out.text() == (*record)->text ? (*record)->text : written.texts.keep(out.text());
    const ListPiece piece{.text = (*record)->text,
                          .part = part,
                          .written = true,
                          .in_listing_group = in_listing_group,
                          .listing_group = listing_group,
                          .other_group = other_group,
                          .as_written = as_written,
                          .first_file = written.file_keys.size(),
                          .files = snippet->files.size()};
    for (const auto& file : snippet->files) written.file_keys.push_back(written.keys.keep(file));
    for (const auto& place : places) pieces[place.at] = piece;
  }
  return {};
}

// Where one file key of the list lies: the part that listed it, and its
// place there.
struct ListFileAt {
  std::uint32_t part = 0;
  std::uint32_t index = 0;
};

// Looks up the files of `at` in their keys' order and notes whether each
// is live.
void check_looked_up_files(const ListedRecords& records, std::span<ListWritten> written,
                           const std::vector<ListFileAt>& at) {
  std::vector<ListSortKey> sorted;
  sorted.reserve(at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    sorted.push_back({.key = written[at[i].part].file_keys[at[i].index], .at = static_cast<std::uint32_t>(i)});
  }
  list_sort(sorted);
  for (std::size_t first = 0; first < sorted.size();) {
    const std::string_view key = sorted[first].key;
    const char live = listed_file_is_live(records, key) ? 1 : 0;
    for (; first < sorted.size() && sorted[first].key == key; ++first) {
      const ListFileAt& file = at[sorted[first].at];
      written[file.part].live[file.index] = live;
    }
  }
}

// The piece as listed: its text as written when all its files are live,
// else the snippet with only its live files, written again into `again`.
std::string_view listed_text(const ListPiece& piece, std::span<const ListWritten> written,
                             std::deque<std::string>& again) {
  const ListWritten& part = written[piece.part];
  const auto live = std::span(part.live).subspan(piece.first_file, piece.files);
  if (std::find(live.begin(), live.end(), 0) == live.end()) return piece.as_written;
  // It read before, the same text.
  auto snippet = Snippet::from_json(piece.text);
  if (!snippet) return piece.as_written;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < snippet->files.size() && i < live.size(); ++i) {
    if (live[i] != 0) kept.push_back(std::move(snippet->files[i]));
  }
  snippet->files = std::move(kept);
  return again.emplace_back(snippet->serialize());
}

// `texts` as one JSON array, copied into place on `threads` threads side
// by side, each over a run of about the same number of bytes: one thread
// copying 40 MiB into pages met for the first time was 23-39 ms of a first
// list at 100,000 snippets.
std::string list_joined(std::span<const std::string_view> texts, std::size_t threads) {
  // Where each text begins: after the '[' and each text before it with
  // its comma.
  std::vector<std::size_t> at;
  at.reserve(texts.size() + 1);
  at.push_back(1);
  for (const std::string_view text : texts) at.push_back(at.back() + text.size() + 1);
  const std::size_t size = texts.empty() ? 2 : at.back();
  // The first text of each run: the first to begin past its share.
  std::vector<std::size_t> runs{0};
  for (std::size_t run = 1; run < threads; ++run) {
    const std::size_t past = size * run / threads;
    const auto first = static_cast<std::size_t>(std::lower_bound(at.begin(), at.end() - 1, past) - at.begin());
    if (first > runs.back() && first < texts.size()) runs.push_back(first);
  }
  runs.push_back(texts.size());
  std::vector<char> left_here(runs.size() - 1, 0);
  std::vector<std::jthread> others;
  others.reserve(runs.size() - 1);
  std::string out;
  // Nothing in here throws: a thread that cannot be had leaves its run to
  // this one.
  out.resize_and_overwrite(size, [&](char* bytes, std::size_t) noexcept {
    bytes[0] = '[';
    bytes[size - 1] = ']';
    const auto copy = [&](std::size_t run) {
      for (std::size_t i = runs[run]; i < runs[run + 1]; ++i) {
        std::memcpy(bytes + at[i], texts[i].data(), texts[i].size());
        if (i + 1 < texts.size()) bytes[at[i + 1] - 1] = ',';
      }
    };
    for (std::size_t run = 1; run + 1 < runs.size(); ++run) {
      try {
        others.emplace_back([&copy, run] { copy(run); });
      } catch (...) {
        left_here[run] = 1;
      }
    }
    copy(0);
    for (auto& other : others) other.join();
    for (std::size_t run = 1; run + 1 < runs.size(); ++run) {
      if (left_here[run] != 0) copy(run);
    }
    return size;
  });
  return out;
}

}  // namespace

DbResult<std::string> Library::snippets_text(const std::function<bool(const std::string&)>& keep) const {
  const Database& db = whole(this);
  Store& store = *db_state(this).store;
  // Every part's read is checked to see the store this one sees, and this
  // one stays open to the end: the texts of any of them stay in the map.
  auto read = store.reader();
  if (!read) return std::unexpected(DbError::store(read.error()));
  // The walk's pages are given back with the parts', at the end: given
  // back here, they held up the list by 3-20 ms, and the other walks of
  // the tree that run meanwhile met them again.
  detail::PagesRead walk_pages(store);
  const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t most_threads = std::min(kListMostThreads, hardware);
  // Every part's walk; their listed keys are views of their blocks.
  std::vector<ListWalked> walks;
  std::vector<std::string_view> listed;
  ListingGroups listing;
  {
    auto finder = read->finder();
    if (!finder) return std::unexpected(DbError::store(finder.error()));
    std::deque<std::string> repairs;
    ListedRecords records(db, *finder, walk_pages, repairs);
    std::vector<detail::PagesRead> walk_part_pages;
    auto walked = [&]() -> DbResult<std::vector<ListWalked>> {
      auto root = read_record<Group>(records, keys::root_group(db.get_user_id()));
      if (!root) return std::unexpected(std::move(root.error()));
      if (!*root) return std::vector<ListWalked>{};
      const std::size_t walk_threads =
          std::clamp<std::size_t>((*root)->children.size() / kWalkPerThread, 1, most_threads);
      return walked_in_parts(store, *read, records, std::move(**root), walk_threads, walk_part_pages);
    }();
    for (auto& part_pages : walk_part_pages) walk_pages.take(part_pages);
    if (!walked) {
      list_give_back(walk_pages);
      return std::unexpected(std::move(walked.error()));
    }
    walks = std::move(*walked);
  }
  {
    std::size_t count = 0;
    for (const auto& walk : walks) count += walk.listed.size();
    listed.reserve(count);
    listing.of_listed.reserve(count);
    for (const auto& walk : walks) {
      const auto groups_before = static_cast<std::uint32_t>(listing.keys.size());
      listed.insert(listed.end(), walk.listed.begin(), walk.listed.end());
      listing.keys.insert(listing.keys.end(), walk.listing.keys.begin(), walk.listing.keys.end());
      for (const std::uint32_t group : walk.listing.of_listed) listing.of_listed.push_back(groups_before + group);
    }
  }
  const std::size_t threads = std::clamp<std::size_t>(listed.size() / kListPerThread, 1, most_threads);

  // The pages are given back once every part is done, not as each part
  // goes: the records lie all over the map, under the other parts' reads,
  // which would read them in again.
  const std::size_t parts = threads == 1 ? 1 : threads * kListPartsPerThread;
  std::vector<detail::PagesRead> pages(parts, detail::PagesRead(store));
  // In one stretch: given back part by part, each part's stretch most of
  // the map, they took 4-15 ms at load 30; in one, about 4.
  const auto give_back_all = [&] {
    for (auto& read_pages : pages) walk_pages.take(read_pages);
    list_give_back(walk_pages);
  };
  std::vector<DbResult<void>> done(parts);
  // The snippets' texts that were not UTF-8, repaired, kept until the
  // list is written.
  std::vector<std::deque<std::string>> repairs(parts);

  // The snippets, each part over a run of their keys.
  std::vector<ListPiece> pieces(listed.size());
  std::vector<ListWritten> written(parts);
  {
    const auto cuts =
        list_cuts(list_sample(listed.size(), parts, [&](std::size_t i) -> std::string_view { return listed[i]; }),
                  parts);
    std::vector<std::vector<std::uint32_t>> picked(parts);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      picked[list_run_of(cuts, listed[i])].push_back(static_cast<std::uint32_t>(i));
    }
    detail::run_parts_in_one_state(
        store, *read, threads, done, kListWhat,
        with_list_finder([&](std::size_t part, const Store::Reader::Finder& finder) {
          const ListedRecords looked_up(db, finder, pages[part], repairs[part]);
          return write_looked_up(looked_up, listed, listing, picked[part], static_cast<std::uint32_t>(part),
                                 written[part], pieces);
        }));
  }
  if (auto failed = detail::first_part_error(done); !failed) {
    give_back_all();
    return std::unexpected(std::move(failed.error()));
  }

  // Those `keep` takes, asked only now: the caller may work out its
  // answers meanwhile (the local API walks the account's groups beside
  // the list), and the snippets' look-ups need none of them. The files
  // are looked up for those kept alone.
  {
    ListKeptGroups kept_groups(keep, listing);
    for (auto& part : written) part.wanted.assign(part.file_keys.size(), 0);
    for (auto& piece : pieces) {
      if (!piece.written) continue;
      if (!kept_groups.keeps(piece)) {
        piece.written = false;
        continue;
      }
      std::fill_n(written[piece.part].wanted.begin() + static_cast<std::ptrdiff_t>(piece.first_file), piece.files,
                  char{1});
    }
  }

  // Their files, each part over a run of their keys.
  {
    std::size_t file_count = 0;
    for (auto& part : written) {
      part.live.assign(part.file_keys.size(), 0);
      file_count += part.file_keys.size();
    }
    std::vector<std::string_view> all_keys;
    all_keys.reserve(file_count);
    for (const auto& part : written) all_keys.insert(all_keys.end(), part.file_keys.begin(), part.file_keys.end());
    const auto cuts =
        list_cuts(list_sample(all_keys.size(), parts, [&](std::size_t i) { return all_keys[i]; }), parts);
    // The run of each key, worked out for each part's keys side by side
    // (200,000 searches among the cuts on this thread were 11-21 ms at load
    // 30), `by_run[p][r]` the keys of part `p` in run `r`.
    std::vector<std::vector<std::vector<ListFileAt>>> by_run(parts, std::vector<std::vector<ListFileAt>>(parts));
    detail::run_parts_in_one_state(
        store, *read, threads, done, kListWhat, [&](std::size_t p, const Store::Reader&) -> DbResult<void> {
          for (std::size_t i = 0; i < written[p].file_keys.size(); ++i) {
            if (written[p].wanted[i] == 0) continue;
            by_run[p][list_run_of(cuts, written[p].file_keys[i])].push_back(
                {static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(i)});
          }
          return {};
        });
    if (auto failed = detail::first_part_error(done); !failed) {
      give_back_all();
      return std::unexpected(std::move(failed.error()));
    }
    detail::run_parts_in_one_state(
        store, *read, threads, done, kListWhat,
        with_list_finder([&](std::size_t part, const Store::Reader::Finder& finder) -> DbResult<void> {
          std::vector<ListFileAt> picked;
          for (const auto& from : by_run) picked.insert(picked.end(), from[part].begin(), from[part].end());
          std::deque<std::string> file_repairs;
          const ListedRecords looked_up(db, finder, pages[part], file_repairs);
          check_looked_up_files(looked_up, written, picked);
          return {};
        }));
  }
  if (auto failed = detail::first_part_error(done); !failed) {
    give_back_all();
    return std::unexpected(std::move(failed.error()));
  }

  // Put together in the tree's order. The pages are given back once the
  // list is joined, not before: the snippets with files that are not live
  // are written again from their texts in the map, and most snippets are
  // copied into the list from there; given back first, they would be
  // mapped in again.
  std::deque<std::string> rewritten;
  std::vector<std::string_view> texts;
  texts.reserve(pieces.size());
  for (const auto& piece : pieces) {
    if (piece.written) texts.push_back(listed_text(piece, written, rewritten));
  }
  std::string joined = list_joined(texts, threads);
  give_back_all();
  return joined;
}

}  // namespace tvl_db
