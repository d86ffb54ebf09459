// The trigger list: every expandable file of the current tree and of the
// shared copies, with its group's options resolved against the settings,
// handed out as an immutable snapshot.
//
// A rebuild after an edit redoes only what the edit touched: the order of
// the snippets is kept while no group record changes, what was made of each
// snippet is kept while the snippet, its files and its group stay as they
// were, and the list is written into a retired list no reader holds any
// more, where only the entries that differ are copied. Where the edit left
// every snippet's entry count as it was, the rebuild does not even visit the
// other snippets: it redoes the snippets the library cache says changed and
// writes their entries where the last list held theirs.

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "library_snapshot.h"
#include "pages_read.h"
#include "orvane_utils/log.h"
#include "share_out.h"
#include "tree_walk.h"
#include "trigger_table.h"
#include "tvl_db/shared_keys.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

using SharedGroupIds = std::set<std::string, std::less<>>;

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

// Parses one stored file's text as `get_file` does.
tvl_models::json::Result<File> parsed_file(std::string_view text, std::string& repaired) {
  return File::from_json(valid_utf8_view(text, repaired));
}

// The text of the file of `entry`, at `place` of a read, as it lies in the
// map, its pages noted in `pages`; none for a file not stored, which
// `visit` is told of as null.
template <class Visit>
DbResult<std::optional<std::string_view>> stored_text(const Store::Reader& reader, const TriggerEntry& entry,
                                                      std::size_t place, PagesGivenBack& pages, Visit& visit) {
  auto stored = reader.get(entry.file_key());
  if (!stored) return std::unexpected(DbError::store(stored.error()));
  if (!*stored) {
    visit(place, static_cast<File*>(nullptr));
    return std::nullopt;
  }
  pages.add(**stored);
  return *stored;
}

// Reads the file of each of `entries` as `get_file` does, all in one read
// transaction of the store instead of one each: `visit(place, file)` with
// the file as stored (null when absent), parsed from where its text lies
// in the map. A file that does not read fails the whole with Serialization
// when `unreadable_fails`, and is passed over otherwise. In the entries'
// order; the pages read are given back by the end.
template <class Visit>
DbResult<void> read_files(const detail::DatabaseState& state, std::span<const TriggerEntry> entries,
                          bool unreadable_fails, Visit&& visit) {
  auto reader = state.store->reader();
  if (!reader) return std::unexpected(DbError::store(reader.error()));
  PagesGivenBack pages(*state.store);
  std::string repaired;
  for (std::size_t place = 0; place < entries.size(); ++place) {
    auto stored = stored_text(*reader, entries[place], place, pages, visit);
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

// `read_files` for a reader that takes the files in any order, of many
// files at once, passing over those that do not read: the texts are found
// in the order of their keys, where a page of the tree once passed is not
// read again, and parsed in the order they lie in the map, their pages
// given back every `kGiveBackEvery` texts. In the keys' order, the texts of
// 100,000 files lay all over the map: each stretch given back was nearly
// all of it, and what the system had read in around each page was gone
// before it was read. Entries of one file come in their order.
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
    auto stored = stored_text(*reader, entries[place], place, pages, visit);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) continue;
    found.push_back({**stored, place});
    if (pages.size() >= kKeyWalkGivesBackEvery) give_back(pages);
  }
  // The tree's pages the keys' walk read, before the texts are read again
  // from the start of the map.
  give_back(pages);
  std::ranges::stable_sort(found, std::less<>{}, [](const Found& f) { return f.text.data(); });
  std::string repaired;
  for (const Found& f : found) {
    pages.add(f.text);
    if (auto parsed = parsed_file(f.text, repaired)) visit(f.place, &*parsed);
    if (pages.size() >= kGiveBackEvery) give_back(pages);
  }
  return {};
}

}  // namespace

// What a rebuild made of one snippet under its group: its entries, or the
// files it parks. Kept with the snippet (LibraryCache::Derived) and taken
// as it is while the group's record, the settings and the personal copies
// its shared files were checked against are unchanged. Immutable but for
// where its entries are, which changes under the library cache's lock.
struct TriggerSegment {
  struct Source {
    std::string key;  // the personal copy of a shared file
    std::uint64_t version = 0;
    bool parked = false;
  };
  // What only a snippet of a parked group, one with shared files or one
  // whose group has no stored version has: apart, so that the many other
  // segments spare its room.
  struct Rare {
    std::vector<std::string> parked_keys;  // a parked snippet's live files
    std::vector<Source> sources;
    // Its group's key, kept only where the group has no stored version
    // (0): a version names one stored text, of one key.
    std::string unversioned_parent_key;
  };
  std::uint64_t id = 0;  // new for every segment made
  std::uint64_t epoch = 0;
  std::uint64_t parent_version = 0;
  // The walk order it was made in and its group's place there: in the same
  // order, the same place is the same group as it was.
  std::uint64_t order = 0;
  std::uint32_t parent_index = 0;
  std::uint32_t count = 0;  // of its entries
  bool parked = false;
  std::unique_ptr<Rare> rare;  // none while it would hold nothing
  // Its entries are held here until a rebuild writes them into its list,
  // and from then on only there, at `at` of the list written `written`:
  // a large library's entries held twice were a third of its memory.
  mutable std::vector<TriggerEntry> entries;
  mutable std::uint64_t written = 0;
  mutable std::uint32_t at = 0;
  // Its place in the order of the walk that last met it.
  mutable std::uint32_t slot = 0;
  // The walk that last met it.
  mutable std::uint64_t met_in = 0;

  std::span<const std::string> parked_keys() const {
    return rare ? std::span<const std::string>(rare->parked_keys) : std::span<const std::string>();
  }
  std::span<const Source> sources() const {
    return rare ? std::span<const Source>(rare->sources) : std::span<const Source>();
  }
  std::string_view unversioned_parent_key() const {
    return rare ? std::string_view(rare->unversioned_parent_key) : std::string_view();
  }
  Rare& rare_part() {
    if (!rare) rare = std::make_unique<Rare>();
    return *rare;
  }
};

namespace {

// The snippets the walk meets, in order, each with the group that lists
// it; made again when a group record, the account or the shared ids change.
struct TriggerOrder {
  std::uint64_t serial = 0;
  std::uint64_t group_changes = 0;
  std::uint64_t slot_clears = 0;
  std::string root_key;
  SharedGroupIds shared_ids;
  // Every group entered, as the library cache holds it.
  std::vector<std::shared_ptr<const Group>> parents;
  std::vector<std::uint64_t> parent_versions;
  struct Slot {
    std::size_t parent;
    std::string_view snippet_key;    // in the parent's children
    LibraryCache::Derived* derived;  // valid while `slot_clears` is the cache's
  };
  std::vector<Slot> slots;
};

// Walks the tree from each root without copying a group; the places of the
// snippets are taken from `last` where it met the same snippets in step.
DbResult<TriggerOrder> walk_order(const LibrarySnapshot& source, std::uint64_t serial,
                                  std::string root_key, const SharedGroupIds& shared_ids,
                                  const TriggerOrder* last) {
  TriggerOrder order{serial,     source.group_changes(), source.slot_clears(), std::move(root_key),
                     shared_ids, {},                     {},                   {}};
  const bool places_known = last && last->slot_clears == source.slot_clears();
  PlacesInStep place_of(source, places_known ? &last->slots : nullptr);
  std::vector<std::string_view> ahead;  // the snippets of the group entered
  auto enter = [&](std::shared_ptr<const Group> group) {
    order.parent_versions.push_back(source.version(group->key));
    order.parents.push_back(std::move(group));
    return order.parents.size() - 1;
  };
  auto collect = [&](std::shared_ptr<const Group> root) -> DbResult<void> {
    const Group* last_parent = nullptr;
    std::size_t last_index = 0;
    std::unordered_map<const Group*, std::size_t> index_of;
    return walk_shared_tree(
        source, std::move(root), is_any_group_key,
        [&](const std::shared_ptr<const Group>& group) -> DbResult<void> {
          // Its snippets are placed next, each looked up where the last
          // order does not hold it: the look-ups are asked for at once.
          if (!places_known) {
            ahead.clear();
            for (const auto& key : group->children) {
              if (keys::is_snippet(key) || keys::is_shared_snippet(key)) ahead.emplace_back(key);
            }
            source.slots_ahead(ahead);
          }
          index_of.emplace(group.get(), enter(group));
          return {};
        },
        [&](const Group& parent, const std::string& key) -> DbResult<void> {
          if (!keys::is_snippet(key) && !keys::is_shared_snippet(key)) return {};
          if (&parent != last_parent) {
            last_parent = &parent;
            last_index = index_of.at(&parent);
          }
          order.slots.push_back({last_index, key, place_of(key)});
          return {};
        });
  };
  // The personal tree first, so that the parked files are known when the
  // shared copies are walked.
  auto root = source.shared_record<Group>(order.root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (*root) {
    if (auto done = collect(std::move(*root)); !done) return std::unexpected(std::move(done.error()));
  }
  auto shared = shared_groups(source, shared_ids);
  if (!shared) return std::unexpected(std::move(shared.error()));
  for (auto& group : *shared) {
    if (auto done = collect(std::make_shared<const Group>(std::move(group))); !done)
      return std::unexpected(std::move(done.error()));
  }
  return order;
}

// How many snippets ahead of a walk each stage of
// `LibrarySnapshot::read_ahead` is asked for.
constexpr std::array<std::size_t, 3> kReadAhead = {3, 6, 10};
// How many slots ahead of the walk the files of a snippet read ahead are
// asked for.
constexpr std::size_t kNotedAhead = 4;

// The snippets of a walk that must read many of them (a first build), read
// a window at a time before the walk reaches them, side by side on a few
// threads: the walk waits on memory at each one, whose record and files'
// records lie anywhere in the store's map, and a few threads wait on
// several at once. Only what changes nothing is done there: the parsing
// (`LibrarySnapshot::prepare_snippet`) and the segment of a snippet that
// needs nothing the walk learns in its order; the walk still notes, in its
// own order, everything a read notes, and numbers the segments. A window of
// few such snippets (a rebuild after an edit) is read by the walk alone, as
// is every snippet that is not plain to read.
// The threads share the snapshot, the cache's tables and the rebuild's
// state, which only the walk's thread writes; each writes only its own
// places of the window. They read a window in pieces, in order, and the
// walk takes each piece once it is read, while the threads read on: what
// the walk then writes is only what no thread reads (the places of the
// snippets of the pieces read, the files' lists of their snippets, its own
// state). Where a snippet is listed twice in a window, which two pieces
// would share, and before the walk reads anything itself, it waits for the
// whole window instead.
class ReadsAhead {
 public:
  // A snippet read ahead, and the segment made of it there where it needs
  // nothing the walk learns in its order. Held in place in a window of
  // them, so kept small: of a snippet that made its segment, only what the
  // walk notes; a window of whole reads was some 400 KB for the walk's
  // thread to touch, a page at a time, before any thread began.
  struct Read {
    std::vector<std::string> file_keys;  // the snippet's, where `live` is not kept
    std::vector<LibraryCache::Entry*> files;
    std::shared_ptr<TriggerSegment> segment;
    // Where no segment was made: what the walk makes it of.
    std::unique_ptr<LiveSnippet> live;

    // The keys of the snippet's files, each read as `files` says.
    const std::vector<std::string>& keys() const { return live ? live->snippet.files : file_keys; }
  };
  // `ready(slot)` is called on the walk's thread for each slot to be read
  // ahead, before any is; `make(slot, live)`, on any thread, makes the
  // segment of what was read or none.
  using Ready = std::function<void(const TriggerOrder::Slot&)>;
  using Make = std::function<std::shared_ptr<TriggerSegment>(const TriggerOrder::Slot&, const LiveSnippet&)>;
  ReadsAhead(const LibrarySnapshot& source, std::span<const TriggerOrder::Slot> slots, bool on, Ready ready,
             Make make)
      : source_(source), slots_(slots), on_(on), ready_(std::move(ready)), make_(std::move(make)) {}

  ReadsAhead(const ReadsAhead&) = delete;
  ReadsAhead& operator=(const ReadsAhead&) = delete;
  ~ReadsAhead() {
    settle();
    let_go(reads_);
  }

  // Lets go of the last window's reads on threads of their own without
  // waiting for them, once the walk has left it: what that frees is of the
  // threads' memory alone, and the build need not wait on it. Returns at
  // once; the threads end with the object given back (none where nothing
  // was read ahead).
  std::optional<SharedOutAside> let_go_aside() {
    settle();
    start_ = end_ = 0;
    return letting_go(std::exchange(reads_, {}));
  }

  // What was read ahead for the slot at `at`, which the walk reaches in
  // order; none where the walk reads it itself. It stays until the walk
  // leaves its window, and is let go of on the threads. Where its piece is
  // not read yet, the walk reads the next piece no thread has taken
  // meanwhile.
  Read* take(std::size_t at) {
    if (!on_) return nullptr;
    if (at >= end_) fill(at);
    if (reads_.empty()) return nullptr;  // a window the walk reads itself
    const std::size_t i = at - start_;
    if (!threads_.empty()) {
      std::atomic<bool>& read = pieces_read_[i / kPiece];
      while (!read.load(std::memory_order_acquire)) {
        const std::size_t piece = next_piece_.fetch_add(1, std::memory_order_relaxed);
        if (piece >= pieces_) {
          read.wait(false, std::memory_order_acquire);
          break;
        }
        read_piece(piece);
      }
    }
    auto& read = reads_[i];
    return read ? &*read : nullptr;
  }
  // What was read ahead for the slot at `at` where its piece is read
  // already; none where it is not, without waiting for it.
  const Read* read_by_now(std::size_t at) const {
    if (at < start_ || at >= end_ || reads_.empty()) return nullptr;
    const std::size_t i = at - start_;
    if (!pieces_read_[i / kPiece].load(std::memory_order_acquire)) return nullptr;
    const auto& read = reads_[i];
    return read ? &*read : nullptr;
  }
  // Whether the snippet of the slot at `at` is read ahead, so that the
  // walk need not ask for its records itself.
  bool read_ahead(std::size_t at) const {
    return at >= start_ && at < end_ && !reads_.empty() && wanted_[at - start_];
  }
  // Waits for the threads reading the window, before the walk reads or
  // writes anything they may read: a snippet it reads itself, the options
  // of a group, a file's personal copy.
  void settle() { threads_.clear(); }

 private:
  // Slots a window holds: what it parses at once is held until the walk
  // leaves it, in the threads' memory, whose highest reach the allocator
  // keeps taken after it is freed; a few thousand read as fast as more.
  static constexpr std::size_t kWindow = 2048;
  // The fewest snippets to read in a window for it to be read ahead.
  static constexpr std::size_t kFewest = 256;
  // The fewest slots a thread takes on: a first build of a thousand
  // snippets ends sooner on four threads than on three.
  static constexpr std::size_t kPerThread = 128;
  // The most threads that read a walk that is all one window, more than
  // other work takes: the walk waits on the last of its reads, and a first
  // build of a thousand snippets ended some 15 % sooner on eight threads
  // than on four. A longer walk's windows are read on as many threads as
  // other work takes: each thread's parses are held in its memory until the
  // walk leaves the window, and on eight the first build of 100,000
  // snippets left some 6 MiB more resident.
  static constexpr std::size_t kMostThreadsForOne = 8;
  // Slots the threads read at a time, in order, each piece taken by the
  // walk as soon as it is read.
  static constexpr std::size_t kPiece = 32;
  // A snippet nothing was made of yet is read; the rest mostly are not,
  // and one a walk keeps whole is not read again.
  static bool needs_read(const TriggerOrder::Slot& slot) { return !slot.derived->trigger && !slot.derived->read; }

  // What the threads made and the walk does not keep is freed on threads
  // too, never on the walk's: the allocator keeps a few blocks freed by a
  // thread for that thread's next allocations, and what the walk makes
  // (its own segments, the list) would then lie among the threads' memory.
  //
  // Starts letting go of `reads` on two threads, which hold them until
  // they end; none where nothing was read.
  static std::optional<SharedOutAside> letting_go(std::vector<std::optional<Read>> reads) {
    if (std::ranges::none_of(reads, [](const auto& read) { return read.has_value(); })) return std::nullopt;
    auto held = std::make_shared<std::vector<std::optional<Read>>>(std::move(reads));
    const std::size_t count = held->size();
    return SharedOutAside(count, 2, [held](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) (*held)[i].reset();
    });
  }
  // Lets go of `reads` on two threads and waits for them.
  static void let_go(std::vector<std::optional<Read>>& reads) { (void)letting_go(std::exchange(reads, {})); }

  // Reads the slot at `i` of the window, the places ahead of it asked for
  // up to `to`, the end of its piece.
  void read_slot(std::size_t i, std::size_t to) {
    for (std::size_t stage = 0; stage < kReadAhead.size(); ++stage) {
      const std::size_t ahead = i + kReadAhead[stage];
      if (ahead < to && wanted_[ahead])
        source_.read_ahead(*slots_[start_ + ahead].derived, static_cast<int>(stage));
    }
    if (!wanted_[i]) return;
    const TriggerOrder::Slot& slot = slots_[start_ + i];
    auto read = source_.prepare_snippet(*slot.derived);
    if (!read) return;
    auto segment = make_(slot, read->live);
    Read& kept = reads_[i].emplace();
    kept.files = std::move(read->files);
    if (segment) {
      // Only its file keys are wanted any more, which the walk depends on;
      // the rest is let go of here.
      kept.file_keys = std::move(read->live.snippet.files);
      kept.segment = std::move(segment);
    } else {
      kept.live = std::make_unique<LiveSnippet>(std::move(read->live));
    }
  }

  // Reads the piece numbered `piece` of the window and says it is read.
  void read_piece(std::size_t piece) {
    const std::size_t to = std::min(reads_.size(), (piece + 1) * kPiece);
    for (std::size_t i = piece * kPiece; i < to; ++i) read_slot(i, to);
    pieces_read_[piece].store(true, std::memory_order_release);
    pieces_read_[piece].notify_one();
  }

  void fill(std::size_t from) {
    settle();
    start_ = from;
    end_ = std::min(slots_.size(), from + kWindow);
    const std::size_t count = end_ - start_;
    std::vector<std::optional<Read>> last = std::exchange(reads_, {});
    wanted_.assign(count, 0);
    std::vector<const LibraryCache::Derived*> places;
    for (std::size_t i = 0; i < count; ++i) {
      if (!needs_read(slots_[start_ + i])) continue;
      wanted_[i] = 1;
      places.push_back(slots_[start_ + i].derived);
    }
    // On one thread, the walk reads as well as it would.
    const std::size_t runs =
        runs_for(count, kPerThread, slots_.size() <= kWindow ? kMostThreadsForOne : kMaxThreads);
    if (places.size() < kFewest || runs < 2) {
      wanted_.clear();
      let_go(last);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (wanted_[i]) ready_(slots_[start_ + i]);
    }
    reads_.resize(count);
    pieces_ = (count + kPiece - 1) / kPiece;
    pieces_read_ = std::make_unique<std::atomic<bool>[]>(pieces_);
    next_piece_.store(0, std::memory_order_relaxed);
    auto held_last = std::make_shared<std::vector<std::optional<Read>>>(std::move(last));
    auto run = [this, runs, held_last](std::size_t r) {
      std::vector<std::optional<Read>>& earlier = *held_last;
      for (std::size_t i = run_start(earlier.size(), runs, r);
           i < run_start(earlier.size(), runs, r + 1); ++i)
        earlier[i].reset();
      for (std::size_t piece = next_piece_.fetch_add(1, std::memory_order_relaxed); piece < pieces_;
           piece = next_piece_.fetch_add(1, std::memory_order_relaxed))
        read_piece(piece);
    };
    for (std::size_t r = 0; r < runs; ++r) {
      try {
        threads_.emplace_back(run, r);
      } catch (const std::system_error&) {
        run(r);
      }
    }
    // A snippet listed twice in the window shares its place, which the
    // walk writes as it takes the first: the window is read whole first.
    std::ranges::sort(places);
    if (std::ranges::adjacent_find(places) != places.end()) settle();
  }

  const LibrarySnapshot& source_;
  std::span<const TriggerOrder::Slot> slots_;
  bool on_;
  Ready ready_;
  Make make_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::vector<std::optional<Read>> reads_;
  // Of the window: whether each slot is read ahead, and each piece read.
  std::vector<char> wanted_;
  std::size_t pieces_ = 0;
  std::unique_ptr<std::atomic<bool>[]> pieces_read_;
  std::atomic<std::size_t> next_piece_ = 0;
  // The threads reading the window, until the walk settles it.
  std::vector<std::jthread> threads_;
};

// A list as a rebuild wrote it, with the segment entry each place holds,
// so that a later rebuild writing into it copies only what differs.
struct BuiltList {
  struct Mark {
    std::uint64_t segment = 0;
    std::size_t index = 0;
    bool operator==(const Mark&) const = default;
  };
  std::vector<TriggerEntry> entries;
  std::vector<Mark> marks;
};

// The entries of an earlier list by their files' keys, for a build to find
// the entry it makes again: a first build after a start makes nearly every
// entry of the table the last run kept once more, and taking that entry's
// texts as they are spares a copy of them beside the table's while both
// lists live, and most of the work of letting the table's list go.
class EntriesByKey {
 public:
  explicit EntriesByKey(TriggerList list) : list_(std::move(list)) {
    const std::vector<TriggerEntry>& entries = *list_;
    by_hash_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      by_hash_.push_back({hash(entries[i].file_key()), static_cast<std::uint32_t>(i)});
    }
    std::ranges::sort(by_hash_);
  }

  // An entry of the list made of the file `file_key`; null when none is.
  const TriggerEntry* find(std::string_view file_key) const {
    const std::uint64_t wanted = hash(file_key);
    for (auto at = std::ranges::lower_bound(by_hash_, std::pair<std::uint64_t, std::uint32_t>{wanted, 0});
         at != by_hash_.end() && at->first == wanted; ++at) {
      const TriggerEntry& entry = (*list_)[at->second];
      if (entry.file_key() == file_key) return &entry;
    }
    return nullptr;
  }

 private:
  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  TriggerList list_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_hash_;
};

}  // namespace

// The rebuilds' memory between runs.
struct TriggerSegments {
  // Under the library cache's lock (held by a snapshot).
  std::vector<std::string> trigger_keys;
  bool enable_need_trigger_key = false;
  SharedGroupIds shared_ids;
  std::uint64_t epoch = 0;  // segments of another epoch were made with other settings
  std::uint64_t next_id = 0;
  std::uint64_t orders_made = 0;
  std::shared_ptr<const TriggerOrder> order;
  // The list the last walk wrote, installed or not, and its number: where
  // the entries of the segments it holds are read from by the next.
  std::shared_ptr<const BuiltList> last_written;
  std::uint64_t lists_written = 0;
  std::uint64_t walks = 0;
  // What the last walk of every snippet leaves for a rebuild that redoes only
  // the snippets changed since: while its order, its settings and the list
  // it wrote hold, each other snippet's entries stay where they are.
  struct Patchable {
    bool ok = false;  // no snippet listed twice, no parked group, no shared file
    std::uint64_t walk = 0;
    std::uint64_t order = 0;
    std::uint64_t epoch = 0;
    std::uint64_t written = 0;
    std::uint64_t derived_seen = 0;  // the cache's count of cleared places
  } patchable;

  // The last window's reads of the last walk that read ahead, let go of on
  // threads of their own while its list is written and used; the next
  // rebuild waits for them first. The threads touch nothing else here.
  std::optional<SharedOutAside> letting_go;

  // Under the publish lock: the list installed.
  std::shared_ptr<BuiltList> installed;
  // The one it replaced, which a rebuild takes to write into once nobody
  // else holds it. Taken during the walk, under the library cache's lock,
  // which must not wait for the publish lock: an install calls the
  // subscribers under that lock, and they may read the library.
  std::atomic<std::shared_ptr<BuiltList>> retired;
};

namespace {

TriggerSegments& segments_of(detail::DatabaseState& state) {
  // Made by the first rebuild's walk, under the library cache's lock; every
  // install follows its rebuild's walk, so it never sees it absent.
  if (!state.trigger_segments) state.trigger_segments = std::make_shared<TriggerSegments>();
  return *state.trigger_segments;
}

// The retired list, where only this handle holds it any more and it is not
// the last one written, which a later walk took over; else a new one.
std::shared_ptr<BuiltList> list_to_write(TriggerSegments& memo) {
  std::shared_ptr<BuiltList> retired = memo.retired.exchange(nullptr);
  if (!retired || retired.use_count() != 1 || retired == memo.last_written)
    return std::make_shared<BuiltList>();
  // Its last reader let go of it on another thread: what that thread read
  // happens before what is written here.
  std::atomic_thread_fence(std::memory_order_acquire);
  return retired;
}

// Whether the entries of `segment` can be read by the walk after the one
// that wrote `last`, numbered `written`.
bool entries_at_hand(const TriggerSegment& segment, std::uint64_t written) {
  return segment.count == 0 || !segment.entries.empty() || segment.written == written;
}

// How many segments ahead of the list's writing the entries they hold,
// then the segments themselves, are asked for.
constexpr std::array<std::size_t, 2> kListAhead = {4, 8};

// Writes the entries of `segments` in order into `list`, numbered
// `written`, copying only the places whose mark differs: each from where
// its segment holds it, its own entries (moved, as the list takes them
// over) or `last` (the list the walk before wrote), or, for a segment met
// before in this walk, the place it was written at. Each segment then
// holds its entries in `list` only.
void write_list(BuiltList& list, std::uint64_t written, const std::vector<const TriggerSegment*>& segments,
                const BuiltList* last) {
  // Room for exactly the entries: a list grown one entry at a time keeps
  // up to as much again unused, for as long as it lives. Nothing is then
  // moved while an entry of the list is copied into another place of it.
  std::size_t total = 0;
  for (const auto& segment : segments) total += segment->count;
  list.entries.reserve(total);
  list.marks.reserve(total);
  std::size_t at = 0;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const TriggerSegment* segment = segments[k];
    // The segments lie anywhere in memory, many made on other threads: each
    // is asked for a few ahead, then the entries it holds.
    if (k + kListAhead[1] < segments.size()) __builtin_prefetch(segments[k + kListAhead[1]]);
    if (k + kListAhead[0] < segments.size()) {
      const TriggerSegment& ahead = *segments[k + kListAhead[0]];
      if (!ahead.entries.empty()) __builtin_prefetch(ahead.entries.data(), 1);
    }
    const bool again = segment->written == written;  // a snippet two groups list, or one twice
    const bool owned = !again && !segment->entries.empty();
    const std::size_t start = at;
    for (std::size_t j = 0; j < segment->count; ++j, ++at) {
      const BuiltList::Mark mark{segment->id, j};
      if (at < list.entries.size() && list.marks[at] == mark) continue;
      if (owned) {
        TriggerEntry& entry = segment->entries[j];
        if (at < list.entries.size()) {
          list.entries[at] = std::move(entry);
          list.marks[at] = mark;
        } else {
          list.entries.push_back(std::move(entry));
          list.marks.push_back(mark);
        }
        continue;
      }
      const TriggerEntry& entry = again ? list.entries[segment->at + j] : last->entries[segment->at + j];
      if (at < list.entries.size()) {
        list.entries[at] = entry;
        list.marks[at] = mark;
      } else {
        list.entries.push_back(entry);
        list.marks.push_back(mark);
      }
    }
    if (again) continue;
    segment->written = written;
    segment->at = static_cast<std::uint32_t>(start);
    if (owned) std::vector<TriggerEntry>().swap(segment->entries);
  }
  list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(at), list.entries.end());
  list.marks.resize(at);
}

// Brings `list` to what `last` holds, copying only the places whose mark
// differs.
void catch_up(BuiltList& list, const BuiltList& last) {
  const std::size_t total = last.entries.size();
  if (list.entries.size() > total) {
    list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(total),
                       list.entries.end());
    list.marks.resize(total);
  }
  list.entries.reserve(total);
  list.marks.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    if (i == list.entries.size()) {
      list.entries.push_back(last.entries[i]);
      list.marks.push_back(last.marks[i]);
    } else if (list.marks[i] != last.marks[i]) {
      list.entries[i] = last.entries[i];
      list.marks[i] = last.marks[i];
    }
  }
}

}  // namespace

TriggerList Library::get_triggers() const {
  // Read on every key release: the state is looked up once.
  auto& state = db_state(this);
  wait_for_held_triggers(state.trigger_hold);
  std::lock_guard lock(state.triggers_mutex);
  return state.triggers;
}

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

DbResult<std::vector<tvl_models::TriggerFile>> Library::trigger_files(std::span<const TriggerEntry> entries) const {
  std::vector<tvl_models::TriggerFile> files;
  files.reserve(entries.size());
  const auto take = [&](std::size_t place, File* stored) {
    const TriggerEntry& entry = entries[place];
    if (stored) {
      files.push_back(entry.whole(std::move(*stored)));
      return;
    }
    tvl_models::TriggerEntryFields kept = entry.fields();
    files.push_back(entry.whole(File{.key = std::move(kept.key),
                                     .super_key = std::move(kept.super_key),
                                     .filename = std::move(kept.filename),
                                     .env = std::move(kept.env),
                                     .abbr = std::move(kept.abbr),
                                     .abbr_match = std::move(kept.abbr_match),
                                     .hotkey = std::move(kept.hotkey),
                                     .voice_alias = std::move(kept.voice_alias)}));
  };
  auto read = read_files(db_state(this), entries, true, take);
  if (!read) return std::unexpected(std::move(read.error()));
  return files;
}

DbResult<TriggerList> Library::reset_triggers() {
  // A held first build runs to its end before another starts: this one
  // would read the list while holding the library copy that build needs.
  wait_for_held_triggers(db_state(this).trigger_hold);
  // Numbered at the start: a rebuild that started later read a newer tree.
  const std::uint64_t ticket = db_state(this).rebuilds_started.fetch_add(1) + 1;
  std::optional<trigger_table::Mark> mark = trigger_table::mark_for_rebuild(db_state(this));

  // Unreadable settings must not stop expansion: the defaults serve.
  auto read_settings = library_settings(whole(this));
  const LibrarySettings settings =
      read_settings ? std::move(*read_settings) : default_library_settings();
  if (mark) {
    mark->basis.trigger_keys = settings.trigger_keys;
    mark->basis.enable_need_trigger_key = settings.enable_need_trigger_key;
  }
  auto shared_ids = whole(this).active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));

  // A held first build has the table's list by it: its entries are found
  // by key while the library is scanned, before any entry is made.
  std::optional<EntriesByKey> earlier;
  std::jthread finding_earlier;
  if (TriggerList table = table_list_of_held_build(db_state(this).trigger_hold)) {
    try {
      finding_earlier = std::jthread([&earlier, table = std::move(table)] { earlier.emplace(table); });
    } catch (const std::system_error&) {
      // Every entry is made afresh.
    }
  }
  const auto earlier_found = [&]() -> const EntriesByKey* {
    if (finding_earlier.joinable()) finding_earlier.join();
    return earlier ? &*earlier : nullptr;
  };

  // The snapshot lives only for the walk: the install below calls the
  // subscribers, which may read the library again.
  // The list is written during the walk, while the segments it copies are
  // held by the library cache: a large library's walk would otherwise take
  // and let go of a hold on every snippet's segment.
  auto gathered = [&]() -> DbResult<std::shared_ptr<BuiltList>> {
    // One scan of the library instead of a store read per record.
    auto snapshot = LibrarySnapshot::load(whole(this));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const LibrarySnapshot& source = *snapshot;
    TriggerSegments& memo = segments_of(db_state(this));
    // What the last walk read ahead is let go of before this one reads.
    memo.letting_go.reset();
    if (memo.trigger_keys != settings.trigger_keys ||
        memo.enable_need_trigger_key != settings.enable_need_trigger_key ||
        memo.shared_ids != *shared_ids) {
      memo.trigger_keys = settings.trigger_keys;
      memo.enable_need_trigger_key = settings.enable_need_trigger_key;
      memo.shared_ids = *shared_ids;
      ++memo.epoch;
    }
    const std::string root_key = keys::root_group(whole(this).get_user_id());
    if (mark && root_key != keys::root_group(mark->basis.user_id)) mark.reset();
    if (!memo.order || memo.order->group_changes != source.group_changes() ||
        memo.order->slot_clears != source.slot_clears() || memo.order->root_key != root_key ||
        memo.order->shared_ids != *shared_ids) {
      auto order = walk_order(source, ++memo.orders_made, root_key, *shared_ids, memo.order.get());
      if (!order) return std::unexpected(std::move(order.error()));
      memo.order = std::make_shared<const TriggerOrder>(std::move(*order));
    }
    const TriggerOrder& order = *memo.order;
    const EntriesByKey* const earlier_entries = earlier_found();

    std::vector<const TriggerSegment*> segments;
    // The segments made again for a snippet the walk met before, which
    // `segments` may still point to.
    std::vector<std::shared_ptr<const TriggerSegment>> replaced;
    segments.reserve(order.slots.size());
    std::unordered_set<std::string> parked_files;
    // The options of each group entered, made for its first entry of this
    // rebuild and shared by the rest.
    std::vector<std::shared_ptr<const tvl_models::TriggerContext>> contexts(order.parents.size());

    // What the snippet `live` makes under the group at `parent_index`, its
    // id not given yet. `apart`, on a thread of the reads ahead, reads
    // nothing but `live` and what this rebuild made before they started
    // (the group's options among it), and gives none for a snippet that
    // needs what the walk learns in its order: a file of a shared copy,
    // whose personal copy the walk may have parked or may read.
    auto build_segment = [&](std::size_t parent_index, const LiveSnippet& live,
                             bool apart) -> DbResult<std::shared_ptr<TriggerSegment>> {
      const Group& parent = *order.parents[parent_index];
      auto segment = std::make_shared<TriggerSegment>();
      segment->epoch = memo.epoch;
      segment->parent_version = order.parent_versions[parent_index];
      if (segment->parent_version == 0) segment->rare_part().unversioned_parent_key = parent.key;
      segment->order = order.serial;
      segment->parent_index = static_cast<std::uint32_t>(parent_index);
      // A snippet deleted here yields nothing, and parks nothing either; its
      // empty segment spares the next walks reading it again.
      if (live.snippet.flag == tvl_models::kSnippetDeletedLocally) return segment;
      // A parked group's files are stood in for by the shared copy.
      segment->parked = Database::is_parked_personal_group(parent, *shared_ids);
      if (segment->parked) {
        if (!live.files.empty()) segment->rare_part().parked_keys = keys_of(live.files);
        return segment;
      }
      // Room for one entry a file, made once: the list takes them over
      // before this rebuild ends.
      segment->entries.reserve(live.files.size());
      for (const File& file : live.files) {
        if (!trigger_table::yields_entry(file)) continue;
        if (auto source_key = source_key_from_shared_key(file.key)) {
          if (apart) return nullptr;
          const bool parked = parked_files.contains(*source_key);
          segment->rare_part().sources.push_back({*source_key, source.version(*source_key), parked});
          if (!parked) {
            // The personal copy of this file yields the entry itself.
            auto local = read_record<File>(source, *source_key);
            // An unreadable personal copy yields nothing: the shared one serves.
            if (!local && !skip_unreadable(source, *source_key, local.error())) {
              return std::unexpected(std::move(local.error()));
            }
            if (local && *local && (*local)->valid != 0 && !(*local)->abbr.empty()) continue;
          }
        }
        auto& context = contexts[parent_index];
        if (!context) {
          if (apart) return nullptr;
          context = tvl_models::TriggerContext::of(parent, settings.trigger_keys, settings.enable_need_trigger_key);
        }
        segment->entries.push_back(TriggerEntry::make(
            file, context, live.snippet, earlier_entries != nullptr ? earlier_entries->find(file.key) : nullptr));
      }
      segment->count = static_cast<std::uint32_t>(segment->entries.size());
      // One that makes no entry keeps no room for any.
      if (segment->count == 0) std::vector<TriggerEntry>().swap(segment->entries);
      return segment;
    };
    // Gives `segment` its id, in the walk's order.
    auto numbered = [&](std::shared_ptr<TriggerSegment> segment) {
      segment->id = ++memo.next_id;
      return std::shared_ptr<const TriggerSegment>(std::move(segment));
    };
    auto make_segment = [&](std::size_t parent_index,
                            const LiveSnippet& live) -> DbResult<std::shared_ptr<const TriggerSegment>> {
      auto built = build_segment(parent_index, live, false);
      if (!built) return std::unexpected(std::move(built.error()));
      return numbered(std::move(*built));
    };
    auto still_fits = [&](const TriggerSegment& segment, std::size_t parent_index) {
      if (segment.epoch != memo.epoch) return false;
      // A version is never given twice, to any key: the same version is the
      // same group as stored, with no need to compare its key.
      if ((segment.order != order.serial || segment.parent_index != parent_index) &&
          (segment.parent_version != order.parent_versions[parent_index] ||
           (segment.parent_version == 0 &&
            segment.unversioned_parent_key() != order.parents[parent_index]->key))) {
        return false;
      }
      return std::ranges::all_of(segment.sources(), [&](const TriggerSegment::Source& s) {
        return parked_files.contains(s.key) == s.parked && source.version(s.key) == s.version;
      });
    };

    // Redoes only the snippets changed since the last walk of every snippet,
    // each written where the last list held its entries; none where that
    // cannot be: more changes than the cache recalls, a snippet it cannot
    // place, or one whose count of entries changed, which moves the others.
    auto patch = [&]() -> std::shared_ptr<BuiltList> {
      TriggerSegments::Patchable& last_walk = memo.patchable;
      if (!last_walk.ok || last_walk.order != order.serial || last_walk.epoch != memo.epoch ||
          last_walk.written != memo.lists_written || !memo.last_written) {
        return nullptr;
      }
      auto changes = source.derived_changed_since(last_walk.derived_seen);
      if (!changes) return nullptr;
      struct Redo {
        const LibraryCache::Derived* place;
        const TriggerSegment* was;  // what the place held when first cleared since
        const TriggerSegment* now = nullptr;
      };
      std::vector<Redo> redo;
      for (const LibraryCache::DerivedChange* change : *changes) {
        auto known = std::ranges::find(redo, change->place, &Redo::place);
        if (known == redo.end()) {
          redo.push_back({change->place, change->trigger.get()});
        } else if (!known->was) {
          known->was = change->trigger.get();
        }
      }
      const BuiltList& last = *memo.last_written;
      for (Redo& r : redo) {
        // A place that held no segment is a snippet the walk did not meet
        // or that made nothing: where it goes is not known.
        const TriggerSegment* was = r.was;
        if (!was || was->met_in != last_walk.walk || was->slot >= order.slots.size())
          return nullptr;
        const auto& slot = order.slots[was->slot];
        if (slot.derived != r.place) return nullptr;
        if (was->count != 0 &&
            (was->written != memo.lists_written || was->at + was->count > last.entries.size()))
          return nullptr;
        // A segment there was made since the snippet last changed.
        auto& segment = slot.derived->trigger;
        if (!segment || !still_fits(*segment, slot.parent)) {
          auto read = source.read_snippet(slot.snippet_key, *slot.derived);
          if (!read) return nullptr;  // the whole walk says what becomes of it
          if (!read->get()) {
            if (was->count != 0) return nullptr;
            continue;
          }
          auto made = make_segment(slot.parent, *read->get());
          if (!made) return nullptr;
          segment = std::move(*made);
        }
        if (segment->parked || !segment->sources().empty() || segment->count != was->count ||
            segment->entries.size() != segment->count) {
          return nullptr;
        }
        r.now = segment.get();
      }
      std::shared_ptr<BuiltList> built = list_to_write(memo);
      catch_up(*built, last);
      for (const Redo& r : redo) {
        if (!r.now) continue;
        const TriggerSegment& segment = *r.now;
        const std::uint32_t at = r.was->at;
        for (std::size_t j = 0; j < segment.count; ++j) {
          built->entries[at + j] = std::move(segment.entries[j]);
          built->marks[at + j] = {segment.id, j};
        }
        std::vector<TriggerEntry>().swap(segment.entries);
        // In place of the segment it stands for, in the list's numbering.
        segment.written = memo.lists_written;
        segment.at = at;
        segment.met_in = last_walk.walk;
        segment.slot = r.was->slot;
      }
      memo.last_written = built;
      last_walk.derived_seen = source.derived_changes();
      return built;
    };
    if (auto patched = patch()) return patched;
    const std::uint64_t walk = ++memo.walks;
    bool patchable = true;
    // The reads ahead make the segments too, with the group options made
    // here first, as the walk would make them at its first entry.
    ReadsAhead reads_ahead(
        source, order.slots, db_state(this).read_library_side_by_side,
        [&](const TriggerOrder::Slot& slot) {
          auto& context = contexts[slot.parent];
          if (!context) {
            context = tvl_models::TriggerContext::of(*order.parents[slot.parent], settings.trigger_keys,
                                                     settings.enable_need_trigger_key);
          }
        },
        [&](const TriggerOrder::Slot& slot, const LiveSnippet& live) {
          auto built = build_segment(slot.parent, live, true);
          return built ? std::move(*built) : nullptr;
        });
    for (std::size_t i = 0; i < order.slots.size(); ++i) {
      ReadsAhead::Read* read_before = reads_ahead.take(i);
      for (std::size_t stage = 0; stage < kReadAhead.size(); ++stage) {
        const std::size_t ahead = i + kReadAhead[stage];
        if (ahead < order.slots.size() && !reads_ahead.read_ahead(ahead))
          source.read_ahead(*order.slots[ahead].derived, static_cast<int>(stage));
      }
      // The files a read ahead a few slots on depends on, whose entries
      // the walk writes to, lie anywhere in the cache.
      if (const ReadsAhead::Read* next = reads_ahead.read_by_now(i + kNotedAhead)) {
        for (const LibraryCache::Entry* file : next->files) __builtin_prefetch(file, 1);
      }
      const auto& slot = order.slots[i];
      // A segment stays only while its snippet and the files it lists do,
      // and is made only of a snippet present: one that still fits needs no
      // read of them.
      auto& segment = slot.derived->trigger;
      // A segment the last walk did not write holds its entries nowhere
      // this walk can read them: it is made again.
      if (segment && segment->met_in == walk) patchable = false;  // listed twice
      const bool stale =
          !segment || !still_fits(*segment, slot.parent) || !entries_at_hand(*segment, memo.lists_written);
      // Read ahead while nothing wrote to the library: what this walk would
      // read now. A snippet listed twice was read ahead for each slot, and
      // the later read depends on the same files again.
      const bool taken_ahead = stale && read_before && !slot.derived->read;
      // Made there, it is taken while the threads read on; anything else
      // the walk reads or makes here waits for them.
      if (stale && !(taken_ahead && read_before->segment)) reads_ahead.settle();
      if (taken_ahead) {
        source.note_prepared(*slot.derived, read_before->keys(), read_before->files);
        // A segment made on a thread is moved into one made here, its
        // entries where that thread made them: the segments outlive the
        // build, and those left in the threads' heaps lay a few to a page
        // among what the reads let go of, some 4 to 10 MiB resident over
        // the free room between them at 100,000 snippets. A copy of the
        // entries too cost the walk as much as a thread spends reading the
        // snippet. What is moved from goes with the read.
        DbResult<std::shared_ptr<const TriggerSegment>> made =
            read_before->segment ? numbered(std::make_shared<TriggerSegment>(std::move(*read_before->segment)))
                                 : make_segment(slot.parent, *read_before->live);
        if (!made) return std::unexpected(std::move(made.error()));
        if (segment) replaced.push_back(std::move(segment));
        segment = std::move(*made);
      } else if (stale) {
        auto read = source.read_snippet(slot.snippet_key, *slot.derived);
        if (!read) {
          if (skip_unreadable(source, slot.snippet_key, read.error())) continue;
          return std::unexpected(std::move(read.error()));
        }
        if (!read->get()) continue;
        auto made = make_segment(slot.parent, *read->get());
        if (!made) return std::unexpected(std::move(made.error()));
        if (segment) replaced.push_back(std::move(segment));
        segment = std::move(*made);
      }
      segment->met_in = walk;
      segment->slot = static_cast<std::uint32_t>(i);
      if (segment->parked || !segment->sources().empty()) patchable = false;
      if (segment->parked) {
        const auto keys = segment->parked_keys();
        parked_files.insert(keys.begin(), keys.end());
      } else if (segment->count != 0) {
        segments.push_back(segment.get());
      }
    }
    memo.letting_go = reads_ahead.let_go_aside();
    std::shared_ptr<BuiltList> built = list_to_write(memo);
    write_list(*built, ++memo.lists_written, segments, memo.last_written.get());
    memo.last_written = built;
    memo.patchable = {.ok = patchable,
                      .walk = walk,
                      .order = order.serial,
                      .epoch = memo.epoch,
                      .written = memo.lists_written,
                      .derived_seen = source.derived_changes()};
    return built;
  }();
  if (!gathered) return std::unexpected(std::move(gathered.error()));

  detail::DatabaseState& state = db_state(this);
  std::shared_ptr<BuiltList> built = std::move(*gathered);
  // Readers see the entries only; the marks live as long as they do.
  const TriggerList list(built, &built->entries);
  {
    std::lock_guard publish(state.publish_mutex);
    if (ticket > state.installed_rebuild) {
      state.installed_rebuild = ticket;
      state.installed_mark = mark;
      TriggerList replaced;
      {
        std::lock_guard lock(state.triggers_mutex);
        replaced = std::exchange(state.triggers, list);
      }
      // Kept to be written over by a later rebuild once its readers let it
      // go, so that a rebuild neither allocates nor frees a whole list.
      TriggerSegments& memo = segments_of(state);
      memo.retired.store(std::exchange(memo.installed, built));
      replaced.reset();
      state.triggers_rebuilt.call(*list);
    }
  }
  return list;
}

}  // namespace tvl_db
