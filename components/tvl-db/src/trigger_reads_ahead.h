#pragma once

// The first build's reads ahead: the snippets of a walk of the trigger
// list read before the walk reaches them, side by side on a few threads.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "library_snapshot.h"
#include "orvane_utils/thread_name.h"
#include "share_out.h"
#include "trigger_order.h"

namespace tvl_db {

// How many snippets ahead of a walk each stage of
// `LibrarySnapshot::read_ahead` is asked for.
constexpr std::array<std::size_t, 3> kReadAhead = {3, 6, 10};

// The snippets of a walk that must read many of them (a first build), read
// a window at a time before the walk reaches them, side by side on a few
// threads: the walk waits on memory at each one, whose record and files'
// records lie anywhere in the store's map, and a few threads wait on
// several at once. Only what changes nothing is done there: the parsing
// (`LibrarySnapshot::prepare_snippets`) and the segment of a snippet that
// needs nothing the walk learns in its order, with what the read depends on
// noted where no other snippet depends on the same file yet (nearly every
// file of a first build: `LibrarySnapshot::note_apart`); the walk notes
// the rest, in its own order, and puts each segment in its snippet's place.
// A window of few such snippets (a rebuild after an edit) is read by the
// walk alone, as is every snippet that is not plain to read.
// The threads share the snapshot, the cache's tables and the rebuild's
// state, which only the walk's thread writes, but for the files' lists of
// their snippets (`LibraryCache::Places::add_apart`); each writes only its
// own places of the window. They read a window in pieces, in order, and
// the walk takes each piece once it is read, while the threads read on:
// what the walk then writes is only what no thread reads (the places of
// the snippets of the pieces read, the files' lists of their snippets
// through `add_beside`, its own state). Where a snippet is listed twice in
// a window, which two pieces would share, and before the walk reads
// anything itself, it waits for the whole window instead.
class ReadsAhead {
 public:
  // What the walk takes of a snippet read ahead where the thread left
  // something to it: the notes it could not take, or the snippet itself
  // where no segment was made of it. Held in place in a window of them, so
  // kept small: a window of whole reads was some 400 KB for the walk's
  // thread to touch, a page at a time, before any thread began.
  struct Read {
    // The keys of the snippet's files, each read as `files` says: views of
    // `owned_keys` or of `live`, or, for a snippet read in place, the list
    // in its summary, which the snapshot holds for as long as the walk
    // reads (`in_place_keys`: listing them again cost an allocation a
    // snippet, let go of on another thread).
    std::vector<std::string_view> file_keys;
    std::vector<std::string> owned_keys;
    std::optional<summary::Texts> in_place_keys;
    std::vector<LibraryCache::Entry*> files;
    // Where no segment was made: what the walk makes it of.
    std::unique_ptr<LiveSnippet> live;

    // Notes what the read of `slot` depends on, as `source` notes it,
    // while the threads may note other reads.
    void note(const LibrarySnapshot& source, LibraryCache::Derived& slot) const {
      if (in_place_keys) {
        source.note_prepared_beside(slot, *in_place_keys, files);
      } else {
        source.note_prepared_beside(slot, std::span<const std::string_view>(file_keys), files);
      }
    }
  };
  // What the threads made of a slot read ahead, for the walk to take in
  // order: it reads only this, two to a line, of a slot whose read the
  // thread took whole, where reading each snippet's read and segment,
  // written on another core, cost it a wait on memory at each.
  struct Made {
    // The segment made there, its id and its place in the walk given, held
    // with the piece it lies in; none where it needs what the walk learns
    // in its order.
    std::shared_ptr<const TriggerSegment> segment;
    // What is left to the walk: the notes, where `noted` is not set, and
    // the snippet, where no segment was made.
    Read* read = nullptr;
    bool noted = false;
    bool listed = false;  // the segment has entries
    bool parked = false;
  };
  // What the readers are called, in the system's list of the process's
  // threads.
  static constexpr std::string_view kReaderName = "tvl-walk-reader";
  // `ready(slot)` is called on the walk's thread for each slot to be read
  // ahead, before any of its window is, and may be called for a slot of
  // the next window while the readers read this one: it must then change
  // nothing that a slot already made ready reads. `make(slot, live)`, on
  // any thread, makes the segment of what was read or none, ready to be
  // taken as it is (numbered, its place in the walk given).
  using Ready = std::function<void(const TriggerOrder::Slot&)>;
  using Make = std::function<std::optional<TriggerSegment>(const TriggerOrder::Slot&,
                                                           const LibrarySnapshot::PreparedRead&)>;
  ReadsAhead(const LibrarySnapshot& source, std::span<const TriggerOrder::Slot> slots, bool on, Ready ready,
             Make make)
      : source_(source), slots_(slots), on_(on), ready_(std::move(ready)), make_(std::move(make)) {}

  ReadsAhead(const ReadsAhead&) = delete;
  ReadsAhead& operator=(const ReadsAhead&) = delete;
  ~ReadsAhead() {
    settle();
    let_go(reads_);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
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
  Made* take(std::size_t at) {
    if (!on_) return nullptr;
    if (at >= end_) fill(at);
    if (reads_.empty()) return nullptr;  // a window the walk reads itself
    const std::size_t i = at - start_;
    if (reading_) {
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
    Made& made = made_[i];
    return made.segment != nullptr || made.read != nullptr ? &made : nullptr;
  }
  // Whether the snippet of the slot at `at` is read ahead, so that the
  // walk need not ask for its records itself.
  bool read_ahead(std::size_t at) const {
    return at >= start_ && at < end_ && !reads_.empty() && wanted_[at - start_];
  }
  // Waits for the threads reading the window, before the walk reads or
  // writes anything they may read: a snippet it reads itself, the options
  // of a group, a file's personal copy.
  void settle() {
    if (!reading_) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
    reading_ = false;
  }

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
  // the scan before it takes (`build_threads`): each thread's parses are
  // held in its memory until the walk leaves the window, and on eight the
  // first build of 100,000 snippets left some 6 MiB more resident.
  static constexpr std::size_t kMostThreadsForOne = 8;
  // Slots the threads read at a time, in order, each piece taken by the
  // walk as soon as it is read.
  static constexpr std::size_t kPiece = 32;

  // Where the segments the threads make of a window lie: room for one a
  // slot, made for the window on the walk's thread, which each thread
  // writes the segments of its slots into; the walk only takes them as
  // they are. The segments outlive the build: made on the threads, they
  // lay a few to a page among what the reads let go of, some 4 to 10 MiB
  // resident over the free room between them at 100,000 snippets; made
  // on the walk's thread, one allocation and first touch a segment, they
  // were a fifth of the walk's time there.
  struct Room {
    explicit Room(std::size_t slots) : at(std::allocator<TriggerSegment>().allocate(slots)), count(slots) {}
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    ~Room() { std::allocator<TriggerSegment>().deallocate(at, count); }
    TriggerSegment* at;
    std::size_t count;
  };
  // The segments of a piece, in its window's room, held by every segment
  // taken from them and gone with the last: the thread that reads the
  // piece takes each hold, on a line of its own, where one hold on the
  // window's room for every segment cost the walk a wait at each.
  struct alignas(64) Piece {
    Piece(std::shared_ptr<Room> in, std::size_t from) : room(std::move(in)), at(room->at + from) {}
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
    ~Piece() {
      for (std::size_t i = 0; i < kPiece; ++i) {
        if (held[i]) std::destroy_at(at + i);
      }
    }
    std::shared_ptr<Room> room;
    TriggerSegment* at;
    std::array<bool, kPiece> held{};
  };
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

  // Keeps what was read of the slot at `i` of the window, and the segment
  // made of it there, taking what it keeps from `read`: taken by value,
  // each read was moved once more, its snippet record with it, and let go
  // of here.
  void keep_read(std::size_t i, LibrarySnapshot::PreparedRead& read) {
    const TriggerOrder::Slot& slot = slots_[start_ + i];
    auto segment = make_(slot, read);
    Made& made = made_[i];
    if (segment) {
      made.listed = segment->count != 0;
      made.parked = segment->parked;
      const std::shared_ptr<Piece>& piece = piece_rooms_[i / kPiece];
      const std::size_t in_piece = i % kPiece;
      TriggerSegment* put = std::construct_at(piece->at + in_piece, std::move(*segment));
      piece->held[in_piece] = true;
      made.segment = std::shared_ptr<const TriggerSegment>(piece, put);
      made.noted = source_.note_apart(*slot.derived, read.files);
      if (made.noted) return;
    }
    Read& kept = reads_[i].emplace();
    made.read = &kept;
    kept.files = std::move(read.files);
    const auto view_keys = [&kept](const std::vector<std::string>& keys) {
      kept.file_keys.assign(keys.begin(), keys.end());
    };
    if (!segment) {
      kept.live = std::make_unique<LiveSnippet>(std::move(read).owned());
      view_keys(kept.live->snippet.files);
    } else if (read.in_place) {
      // Only its file keys are wanted any more, which the walk depends on;
      // the rest is let go of here.
      kept.in_place_keys = read.in_place->snippet.files;
    } else {
      kept.owned_keys = std::move(read.live->snippet.files);
      view_keys(kept.owned_keys);
    }
  }

  // Reads the piece numbered `piece` of the window, its snippets all at
  // once, and says it is read.
  void read_piece(std::size_t piece) {
    const std::size_t from = piece * kPiece;
    const std::size_t count = std::min(reads_.size(), from + kPiece) - from;
    std::array<const LibraryCache::Derived*, kPiece> places{};
    std::array<std::optional<LibrarySnapshot::PreparedRead>, kPiece> prepared;
    for (std::size_t i = 0; i < count; ++i) {
      if (wanted_[from + i]) places[i] = slots_[start_ + from + i].derived;
    }
    source_.prepare_snippets(std::span(places).first(count), std::span(prepared).first(count));
    for (std::size_t i = 0; i < count; ++i) {
      if (prepared[i]) keep_read(from + i, *prepared[i]);
    }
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
        runs_for(count, kPerThread, slots_.size() <= kWindow ? kMostThreadsForOne : build_threads());
    if (places.size() < kFewest || runs < 2) {
      wanted_.clear();
      let_go(last);
      return;
    }
    for (std::size_t i = std::max(start_, readied_to_) - start_; i < count; ++i) {
      if (wanted_[i]) ready_(slots_[start_ + i]);
    }
    // The room of the window before last, whose reads the threads let go
    // of as this one began: a window's reads on fresh pages took some 70
    // page faults a window on the walk's thread.
    reads_ = std::exchange(spare_, {});
    reads_.resize(count);
    spare_ = std::move(last);
    made_.assign(count, Made{});
    const auto room = std::make_shared<Room>(count);
    piece_rooms_.clear();
    for (std::size_t at = 0; at < count; at += kPiece) piece_rooms_.push_back(std::make_shared<Piece>(room, at));
    pieces_ = (count + kPiece - 1) / kPiece;
    pieces_read_ = std::make_unique<std::atomic<bool>[]>(pieces_);
    next_piece_.store(0, std::memory_order_relaxed);
    start_readers(runs);
    const std::size_t on_threads = std::min(runs, readers_.size());
    if (on_threads > 0) {
      {
        std::lock_guard lock(mutex_);
        runs_ = runs;
        taking_part_ = on_threads;
        active_ = on_threads;
        ++window_;
      }
      reading_ = true;
      wake_.notify_all();
    }
    // The runs no thread could be had for, here.
    for (std::size_t r = on_threads; r < runs; ++r) run(r, runs);
    // The next window's slots are made ready while the readers read this
    // one: made as the window began, the groups' options of a first build
    // of 100,000 snippets kept the readers waiting some 10 ms.
    readied_to_ = std::min(slots_.size(), end_ + kWindow);
    for (std::size_t at = end_; at < readied_to_; ++at) {
      if (needs_read(slots_[at])) ready_(slots_[at]);
    }
    // A snippet listed twice in the window shares its place, which the
    // walk writes as it takes the first: the window is read whole first.
    std::ranges::sort(places);
    if (std::ranges::adjacent_find(places) != places.end()) settle();
  }

  // Run `r` of `runs` of the window: its share of the reads of the window
  // before it let go of, then pieces until none is left.
  void run(std::size_t r, std::size_t runs) {
    for (std::size_t i = run_start(spare_.size(), runs, r); i < run_start(spare_.size(), runs, r + 1); ++i)
      spare_[i].reset();
    for (std::size_t piece = next_piece_.fetch_add(1, std::memory_order_relaxed); piece < pieces_;
         piece = next_piece_.fetch_add(1, std::memory_order_relaxed))
      read_piece(piece);
  }

  // The threads that read the windows, started at the first window read
  // ahead and kept until the walk ends: a thread for each window, some
  // hundred a first build of 100,000 snippets, cost the walk its starts and
  // each thread's heap touched afresh. One that cannot be started leaves
  // its runs to the walk's thread.
  void start_readers(std::size_t wanted) {
    while (readers_.size() < wanted) {
      try {
        readers_.emplace_back([this, r = readers_.size()] { serve(r); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }
  // Reader `r`: the run of its number of each window that has one for it.
  void serve(std::size_t r) {
    orvane_utils::name_this_thread(kReaderName);
    std::uint64_t seen = 0;
    for (;;) {
      std::size_t runs = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || window_ != seen; });
        if (stopping_) return;
        seen = window_;
        if (r >= taking_part_) continue;
        runs = runs_;
      }
      run(r, runs);
      std::lock_guard lock(mutex_);
      if (--active_ == 0) idle_.notify_all();
    }
  }

  const LibrarySnapshot& source_;
  std::span<const TriggerOrder::Slot> slots_;
  bool on_;
  Ready ready_;
  Make make_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  // The slots before it have been made ready.
  std::size_t readied_to_ = 0;
  std::vector<std::optional<Read>> reads_;
  std::vector<Made> made_;
  std::vector<std::shared_ptr<Piece>> piece_rooms_;
  // Of the window: whether each slot is read ahead, and each piece read.
  std::vector<char> wanted_;
  std::size_t pieces_ = 0;
  std::unique_ptr<std::atomic<bool>[]> pieces_read_;
  std::atomic<std::size_t> next_piece_ = 0;
  // The reads of the window before, which the readers let go of as they
  // begin this one, and whose room the next window takes.
  std::vector<std::optional<Read>> spare_;
  // The readers and what tells them of a window: its number, how many runs
  // it is read in, and how many readers have not ended theirs, which the
  // walk waits for to settle it. Declared last, so that they end first.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::uint64_t window_ = 0;
  std::size_t runs_ = 0;
  std::size_t taking_part_ = 0;
  std::size_t active_ = 0;
  bool stopping_ = false;
  bool reading_ = false;  // the walk's thread's: readers may be reading the window
  std::vector<std::jthread> readers_;
};

}  // namespace tvl_db
