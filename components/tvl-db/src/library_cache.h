#pragma once

// The cache of the library's records that every snapshot reads through:
// what it keeps of each record, and how writes and restores reach it (see
// library_snapshot.h for the walks that use it).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kept_group.h"
#include "key_arena.h"
#include "pending_writes.h"
#include "record_table.h"
#include "store.h"
#include "tvl_db/database.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_db {

struct SearchRecord;
struct TriggerSegment;

// Whether `key` is one of the library's records: the groups, snippets and
// files, shared copies included, that the cache holds and the walks read.
bool is_library_key(std::string_view key);

// A snippet with its live file list, and those files as read.
struct LiveSnippet {
  Snippet snippet;
  std::vector<File> files;
};

class LibraryCache {
 public:
  struct Derived;
  // How a scan reads the library: `window` records at a time (a first scan
  // of a small library, a third of its records), so that what it holds of
  // them stays small, the marks of their texts (the hash and the UTF-8
  // check, which wait on memory at each record a first scan meets) worked
  // out side by side on a few threads in runs of at least `per_run`
  // records while the scan goes on; a window of fewer is worked out on
  // this thread alone.
  // A first scan of a store of `ranged_from` records or more reads each
  // prefix in key ranges side by side instead, each on a thread of its
  // own through a read of the same store state, which also marks its
  // texts: the cursor alone, on the one thread, took as long as the raw
  // scan the whole build is measured against. `splits` are where the
  // ranges of each prefix begin, after the prefix (the library's keys end
  // in lower-case hex digits), sixteen ranges a prefix: with eight, the
  // last range of the files was read by one thread while the others had
  // none left; this thread then makes the entries of each range in key
  // order.
  struct ScanWindows {
    std::size_t window = 16384;
    std::size_t per_run = 512;
    std::size_t ranged_from = 16384;
    std::vector<std::string> splits = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"};
  };
  LibraryCache() = default;
  explicit LibraryCache(ScanWindows windows) : windows_(windows) {}

  // The places of the snippets read with one file, in the order they were
  // added: nearly always one, held in a word of the file's entry; two or
  // more in a list of their own, which that word then points to. A list
  // for every file cost each file of a large library an allocation and
  // some fifty bytes.
  class Places {
   public:
    Places() = default;
    Places(Places&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    Places& operator=(Places&& other) noexcept {
      if (this != &other) {
        clear();
        bits_ = std::exchange(other.bits_, 0);
      }
      return *this;
    }
    ~Places() { clear(); }

    // Adds `place` unless it is there.
    void add(Derived* place);
    // The same on a thread beside the one that adds through `add_beside`
    // meanwhile: only where none is held yet, or `place` is. Says whether
    // `place` is there now; where it is not, that thread adds it. Two
    // threads that each met a file first would both have made its list.
    bool add_apart(Derived* place);
    // `add` while other threads may `add_apart` here: only this thread
    // changes a word that holds a place.
    void add_beside(Derived* place);
    template <class F>
    void each(F&& f) const {
      if (const auto* list = more()) {
        for (Derived* place : *list) f(place);
      } else if (bits_ != 0) {
        f(one());
      }
    }
    template <class Pred>
    void erase_if(Pred&& pred) {
      if (auto* list = more()) {
        std::erase_if(*list, pred);
        if (list->size() > 1) return;
        Derived* left = list->empty() ? nullptr : list->front();
        clear();
        bits_ = reinterpret_cast<std::uintptr_t>(left);
      } else if (bits_ != 0 && pred(one())) {
        bits_ = 0;
      }
    }
    void clear() {
      const std::unique_ptr<List> owned(more());
      bits_ = 0;
    }

   private:
    using List = std::vector<Derived*>;
    // One place, or (with the lowest bit set, which no place's address
    // has) a list of two or more, in one word.
    static constexpr std::uintptr_t kList = 1;
    Derived* one() const { return reinterpret_cast<Derived*>(bits_); }
    List* more() const { return (bits_ & kList) != 0 ? reinterpret_cast<List*>(bits_ & ~kList) : nullptr; }
    std::uintptr_t bits_ = 0;
  };

  // Where the scan numbered `round` left what a walk that never looks at
  // a file's content reads of the file (`scanned_summary`).
  struct FileSummaryAt {
    std::uint32_t round = 0;
    std::uint32_t block = 0;
    std::uint32_t at = 0;
  };
  // The same of a snippet, of what a walk that never looks at its keys and
  // times reads of it (`scanned_snippet`).
  struct SnippetSummaryAt : FileSummaryAt {};

  struct Entry {
    // Where the snapshot numbered `viewed_in` read the stored text in the
    // map, `size` bytes: valid only while that snapshot lives. Its length
    // is `size`, which it was not worth holding twice in each of a large
    // library's entries.
    const char* viewed_at = nullptr;
    // Of the stored text, to tell a change from a write of the same text
    // (the store holds no value of 4 GiB or more; a size beyond would only
    // leave the hash to tell).
    std::uint32_t size = 0;
    // The snapshot numbered `viewed_in` (`next_read`), and the scan that
    // last met this key (`next_round`): numbers of 16 bits, which come
    // round again only once every entry has let go of them. Wider, they
    // made each of a large library's entries 8 bytes more (2.4 MiB at
    // 100,000 snippets and their 200,000 files).
    std::uint16_t viewed_in = 0;
    std::uint16_t seen = 0;
    std::uint64_t hash = 0;
    std::uint64_t version = 0;  // new for every stored text the key takes
    // Shared, so that a walk may keep a record while a later read of the
    // same key as another kind replaces it here; or, of a file or snippet
    // no reader kept, where the last scan left its summary, which a record
    // kept or a change of the text replaces.
    std::variant<std::monostate, std::shared_ptr<const KeptGroup>, std::shared_ptr<const Snippet>,
                 std::shared_ptr<const File>, FileSummaryAt, SnippetSummaryAt>
        parsed;

    // The snippets read with this file: their places are cleared when it
    // changes. Kept here rather than in a table of its own, which cost a
    // key copy and a lookup for every file of the library.
    Places dependents;

    // The text in view (`viewed_in` tells of which snapshot).
    std::string_view view() const { return {viewed_at, size}; }
    // Puts `stored`, the text the snapshot numbered `read` holds under this
    // entry's key, in view of that snapshot, where its size is the one
    // marked (always, but for a text of 4 GiB or more, which the store
    // holds none of): any other is read from the store when asked.
    void set_view(std::string_view stored, std::uint64_t read) {
      const bool marked = stored.size() == size;
      viewed_at = marked ? stored.data() : nullptr;
      viewed_in = marked ? static_cast<std::uint16_t>(read) : 0;
    }
    void clear_view() {
      viewed_at = nullptr;
      viewed_in = 0;
    }
  };

  // Whether `entry` keeps its record parsed (a summary is not the record).
  static bool keeps_record(const Entry& entry) {
    return !std::holds_alternative<std::monostate>(entry.parsed) &&
           !std::holds_alternative<FileSummaryAt>(entry.parsed) &&
           !std::holds_alternative<SnippetSummaryAt>(entry.parsed);
  }
  // The file under `key`, of entry `entry`, as `File::summary_from_json`
  // reads its stored text, where the scan whose summaries are still held
  // read that text: the scan reads every text in the store's order on a
  // few threads, and a first walk, which meets the files in the tree's
  // order, need not read them again. None for any other entry, and for a
  // text that did not read, was not valid UTF-8 or was held under another
  // key, which the walk reads as ever. Changes nothing.
  std::optional<File> scanned_summary(std::string_view key, const Entry& entry) const;
  // The same of a snippet's entry, as `Snippet::summary_from_json` reads
  // its text: the walk that reads the files' summaries need then read no
  // record at all.
  std::optional<Snippet> scanned_snippet(const Entry& entry) const;
  // The start of the summary `scanned_summary` or `scanned_snippet` would
  // read of `entry`, for the caller to prefetch; null where there is none.
  // Reads nothing but the entry. The caller asks for it itself: a function
  // whose only effect is a prefetch is dropped where its body is seen.
  const char* summary_ahead(const Entry& entry) const;
  // Where `scanned_summary` and `scanned_snippet` read the summary of
  // `entry`, for `summary::read_view` and `summary::read_snippet_view`;
  // null where they read none.
  const char* scanned_file_at(const Entry& entry) const;
  const char* scanned_snippet_at(const Entry& entry) const;
  // Lets go of the summaries of the last scan; the next scan makes new
  // ones.
  void let_go_summaries();
  // Whether a scan keeps the files' and snippets' summaries, and from what
  // size: where the library's texts pass `above` bytes, which a walk reads
  // through the store's file and not in its map, where it reads them about
  // as fast as it would read the summaries (every library unless told).
  // While on, a scan also parses each group record whose entry keeps none,
  // whatever the library's size: the walks keep every group they read
  // parsed, and the first one would parse them all on its own thread.
  void summarize(bool on, std::size_t above = 0) {
    summarize_ = on;
    summarize_above_ = above;
  }

  // The text of `entry` where the stored one is not valid UTF-8, or its key
  // is not and the map holds it under another; none for any other entry.
  const std::string* repaired(const Entry& entry) const {
    if (repaired_.empty()) return nullptr;
    auto it = repaired_.find(&entry);
    return it == repaired_.end() ? nullptr : &it->second;
  }

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Keyed by views into the cache's key arena.
  using Entries = RecordTable<Entry>;

  // Notes that `key` was written (after the write, so that a refresh that
  // misses the new value is followed by one that reads it).
  void note_write(std::string_view key);

  // What tells one stored text from another: its size and hash.
  struct TextMark {
    std::size_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const TextMark&) const = default;
  };
  // The mark of `text`, where it is valid UTF-8 (a text that is not is
  // read repaired, and kept whole); none for any other.
  static std::optional<TextMark> mark_of_valid(std::string_view text);

  // A record just written, with the text it was stored as: the next refresh
  // takes the record instead of parsing the text again where the store
  // holds exactly that text, so that a restore of a large library is not
  // read twice. Offer after the write, and only texts just written.
  struct Offered {
    std::string key;
    std::string text;
    StagedRecord record;
    // Of a text let go once written (`text` then empty): its mark, which
    // stands for it. A large restore's texts held until the cache took them
    // were more than its document.
    std::optional<TextMark> written;
  };
  void offer(std::vector<Offered> records);
  // Offered records in key order.
  using Offers = std::span<Offered>;

  // Whether `key` is one of the personal library's records (its root
  // groups, groups, snippets and files), which a restore replaces whole;
  // the shared copies are not.
  static bool is_personal_key(std::string_view key);
  // A restore's whole personal library as it committed: every record it
  // left under the personal keys, in key order, each with the text it was
  // stored as; a key given twice is the last one's. The next refresh takes
  // the personal library from these, removing what they do not hold,
  // instead of scanning the whole store for what the restore has just
  // written. Call right after the commit and before noting any later
  // write, which the refresh reads from the store as usual; the restore's
  // own writes are not noted.
  void replace_personal(std::vector<Offered> records);
  // Lets go of the personal library's records kept parsed, and waits for
  // the records a refresh let go of to be freed: a restore calls it before
  // it reads the library that replaces them, which would otherwise be held
  // beside them. A walk meanwhile parses what it reads, as after a start.
  void release_personal_records();

  // What was noted for the next refresh: the keys written, the records
  // offered, a restore's library, and whether to scan instead.
  struct Notes {
    std::vector<std::string> written;
    std::vector<Offered> offered;
    std::optional<std::vector<Offered>> replacement;
    bool rescan = false;
  };
  // Takes them for a refresh; take them before opening its reader, so that
  // every write noted committed before the reader sees the store.
  Notes take_notes();
  // Has the next refresh scan: notes taken were not applied.
  void rescan_next();
  // Brings the entries up to what `reader` sees, numbered `read` (new for
  // every snapshot), with the notes taken before `reader` opened: true
  // where it scanned the whole library.
  DbResult<bool> refresh(const Store::Reader& reader, std::uint64_t read, Notes notes);
  // The same with the reader that `open` opens once the notes are taken,
  // as a snapshot reads: a write that commits meanwhile stays noted for
  // the next refresh. The reader, and whether it scanned.
  struct Refreshed {
    Store::Reader reader;
    bool scanned = false;
  };
  DbResult<Refreshed> open_and_refresh(const std::function<Store::Result<Store::Reader>()>& open,
                                       std::uint64_t read);
  // The number for the next snapshot, 1 to `kLastNumber`: where the
  // numbers come round again, every entry's view is let go first.
  std::uint64_t next_read();
  // The number for the next scan (or round of a restore's records), 1 to
  // `kLastNumber`: where the numbers come round again, every entry is
  // first left as never met, and what the scans summarized goes.
  std::uint32_t next_round();
  // The last number `next_read` and `next_round` give before they come
  // round again.
  static constexpr std::uint32_t kLastNumber = 0xFFFF;

  std::mutex& mutex() { return mutex_; }
  Entries& entries() { return entries_; }
  // The bytes of the texts the last scan met: no fewer than those it left
  // in view.
  std::size_t scanned_bytes() const { return scanned_bytes_; }
  // The snippets the last scan met.
  std::size_t scanned_snippets() const { return scanned_snippets_; }

  // What the walks derive from one snippet record and the files it lists,
  // kept while none of them changes and cleared as a whole when one does.
  // Each snippet key met keeps its place (address) until `slot_clears`
  // changes, so that a walk in a known order can hold on to them.
  struct Derived {
    // The snippet's entry where it was there when the place was made or
    // last read: a change or removal of the entry clears the place first,
    // so that a walk reaches the record without looking its key up again.
    Entry* entry = nullptr;
    bool read = false;  // `live` is kept
    std::shared_ptr<const LiveSnippet> live;  // none while the snippet is absent
    std::shared_ptr<const TriggerSegment> trigger;  // trigger.cpp
    std::shared_ptr<const SearchRecord> search;     // search.cpp
  };
  Derived& slot(std::string_view key);
  // `slot` of each of `keys`, in order, into `out` (as many), the look-ups
  // of a few keys at a time asked for at once. Reads nothing a walk of the
  // groups writes: it may run beside one (trigger_order.cpp).
  void slots(std::span<const std::string_view> keys, std::span<Derived*> out);
  // What `slots` looks up first of a key: its hash, its entry's row (none
  // where it has none) and the key, that row's where it has one.
  struct LookedUp {
    std::uint32_t hash = 0;
    Entries::Row* row = nullptr;
    std::string_view key;
  };
  // `LookedUp` of each of `keys`. Reads only the entries' index, rows and
  // keys: it may run on several threads at once, and beside `slots` of
  // keys looked up so, which then makes their places on one thread
  // without waiting on the rows again.
  void look_up(std::span<const std::string_view> keys, std::span<LookedUp> out);
  void slots(std::span<const LookedUp> keys, std::span<Derived*> out);
  // Lets go of every snippet kept read (`Derived::live`) and of what the
  // searches made of it, moved into `live` and `search` for the caller to
  // free once the lock is let go; the places and what the trigger
  // rebuilds keep stay. The next read of each snippet reads it again.
  void let_go_reads(std::vector<std::shared_ptr<const LiveSnippet>>& live,
                    std::vector<std::shared_ptr<const SearchRecord>>& search);
  // Asks for what `slot` reads of each of `keys`, for a walk that knows
  // the next keys it places: each stage of their look-ups once the one
  // before has arrived for them all (their slots, then their entries'
  // rows, then those rows' keys, which `slot` compares). Its only effect
  // is those prefetches, which the compiler counts as none: where it sees
  // the body (the release build batches sources into one translation
  // unit) it takes the function for one that does nothing and drops its
  // calls. Kept out of every interprocedural analysis, the call stays
  // (clang, which builds only the fuzzers, knows no such attribute).
#if defined(__clang__)
  [[gnu::noinline]] void slots_ahead(std::span<const std::string_view> keys) const;
#else
  [[gnu::noipa]] void slots_ahead(std::span<const std::string_view> keys) const;
#endif
  std::uint64_t slot_clears() const { return slot_clears_; }
  // Notes that the snippet whose place is `place` was read with `file_key`;
  // the file's entry, none when it is not stored.
  Entry* depend(std::string_view file_key, Derived& place);
  // The same for a file whose entry was looked up already: `found`, none
  // when it is not stored.
  void depend(std::string_view file_key, Entry* found, Derived& place);
  // `depend` of a stored file on a thread beside the walk that notes
  // through `depend_beside` meanwhile, where it can be noted there
  // (`Places::add_apart`); says whether it was. Writes nothing but the
  // file's dependents.
  static bool depend_apart(Entry* found, Derived& place) {
    return found != nullptr && found->dependents.add_apart(&place);
  }
  // `depend` while other threads may `depend_apart`.
  void depend_beside(std::string_view file_key, Entry* found, Derived& place);
  // Changes whenever a group record (of any kind) does: the tree's shape,
  // the group options and the group names stay while it stays.
  std::uint64_t group_changes() const { return group_changes_; }
  // The keys of the group records that changed since `group_changes` was
  // `since`, each once; none when the cache no longer knows them all.
  std::optional<std::vector<std::string_view>> groups_changed_since(std::uint64_t since) const;
  // A snippet's place cleared by a change of the snippet or of a file it
  // lists, with the trigger segment it held then (none if it held none), so
  // that a rebuild can redo only those snippets where it finds them.
  struct DerivedChange {
    const Derived* place;
    std::shared_ptr<const TriggerSegment> trigger;
    std::uint64_t at;  // `derived_changes` as it became with this change
  };
  // Counts the places cleared.
  std::uint64_t derived_changes() const { return derived_changes_; }
  // The places cleared since `derived_changes` was `since`, oldest first; none
  // when the cache no longer knows them all. A place may be listed twice.
  std::optional<std::vector<const DerivedChange*>> derived_changed_since(std::uint64_t since) const;

 private:
  DbResult<void> scan_all(const Store::Reader& reader, std::uint64_t read, const Offers& offers);
  // What a scan met of the library: its snippets and the bytes of its texts.
  struct ScanCounts {
    std::size_t snippets = 0;
    std::size_t texts = 0;
  };
  // The first scan read in key ranges (`ScanWindows::ranged_from`), its
  // summaries kept where `summarize`: none where no thread can be had,
  // which leaves the scan to the windows. A thread that cannot read the
  // store as `reader` sees it (a write landed since) reads nothing; this
  // thread reads what no other did. What was met before a failing range
  // is taken.
  std::optional<DbResult<ScanCounts>> scan_in_ranges(const Store::Reader& reader, std::uint64_t read,
                                                     std::uint32_t round, const Offers& offers, bool summarize);
  // The personal library made what `records` hold (replace_personal).
  void take_personal(Offers records);
  // `offered`, when set, is a record offered under `key`; `exact` says that
  // its text is the stored one, without comparing them.
  void update(std::string_view key, Entry& entry, std::string_view stored, std::uint64_t read,
              Offered* offered, bool exact = false);
  // The same for a stored text of mark `mark`, with `repair` giving its
  // repaired form (none where it is valid UTF-8), called only when the text
  // changed; `fits`, when set, is the record offered for exactly that text.
  template <class Repair>
  void update_marked(std::string_view key, Entry& entry, TextMark mark, const Repair& repair, const Offered* fits);
  // `update` for a stored text of mark `mark`, `valid()` telling whether it
  // is valid UTF-8 (asked only when the text changed).
  template <class Valid>
  void update_viewed(std::string_view key, Entry& entry, std::string_view stored, TextMark mark,
                     const Valid& valid, std::uint64_t read, Offered* offered, bool exact);
  // A record a scan met, with what it reads of the record's texts.
  struct Scanned;
  // Marks `record`, met under `key` as stored, as a scan does side by
  // side: its text's mark and UTF-8 check, then, of a record that reads
  // under its own key, the group parsed where it wants one, or, where
  // `summarize`, the file's or snippet's summary appended to `out` (the
  // block of run `run`).
  static void mark_scanned(Scanned& record, std::string_view key, bool summarize, std::string& out,
                           std::uint32_t run);
  // One key range of a scan read in ranges (library_scan.cpp).
  struct ScannedRange;
  // Updates the entries of `window`, its texts marked, one after another
  // in the window's (the store's key) order, as the scan numbered `round`
  // meets them; the summaries its runs made are the blocks from
  // `first_block` on.
  void take_window(std::span<Scanned> window, std::uint64_t read, std::uint32_t round,
                   std::uint32_t first_block);
  // Removes the entries that the round numbered `round` did not meet (of
  // the personal library alone, with `personal_only`), and lets go of the
  // places of the snippets among them.
  void drop_unmet(std::uint32_t round, bool personal_only);
  void erase(std::string_view key);
  // Forgets what was derived from the record under `key`, whose entry is
  // `entry` where the caller holds it (else it is looked up).
  void changed(std::string_view key, Entry* entry = nullptr);
  // Copies the keys in use into a new arena once most of the old one is
  // keys gone.
  void compact_keys();
  // What a table gives a key it adds: its copy in the arena.
  auto intern() {
    return [this](std::string_view key) { return keys_.intern(key); };
  }

  ScanWindows windows_;
  std::mutex mutex_;  // held by a snapshot
  KeyArena keys_;     // the keys of `entries_` and `derived_`
  Entries entries_;
  std::uint32_t scans_ = 0;  // `next_round`
  std::uint64_t reads_ = 0;  // `next_read`
  std::uint64_t versions_ = 0;
  std::uint64_t group_changes_ = 0;
  std::uint64_t slot_clears_ = 0;
  // The last group records changed, oldest first: the key, and
  // `group_changes_` as it became with that change.
  std::deque<std::pair<std::string, std::uint64_t>> group_log_;
  std::uint64_t derived_changes_ = 0;
  std::deque<DerivedChange> derived_log_;  // the last places cleared, oldest first
  RecordTable<Derived> derived_;
  // The snippets the last scan met (shared copies too): how many places a
  // first walk makes.
  std::size_t scanned_snippets_ = 0;
  std::size_t scanned_bytes_ = 0;
  // The dependents of the files listed but not stored (rare): they wait
  // for the file to appear.
  std::unordered_map<std::string, Places, Hash, std::equal_to<>> absent_depends_;
  // The texts of the entries read repaired (`repaired`), which are seldom:
  // kept apart, so that every other entry spares the room of a pointer,
  // and let go with the entry's row, which a later key may take.
  std::unordered_map<const Entry*, std::string> repaired_;
  void set_repaired(const Entry& entry, std::optional<std::string> text);
  // The summaries of the scan numbered `summary_round_` (0: none),
  // a block for each run that made some: the entries point into them.
  bool summarize_ = true;
  std::size_t summarize_above_ = 0;
  std::uint32_t summary_round_ = 0;
  std::vector<std::string> summary_blocks_;

  // The library keys written since the last refresh; a scan instead when
  // there were too many, and before the first walk.
  std::mutex written_mutex_;
  std::vector<std::string> written_;
  bool rescan_ = true;
  // For the next refresh alone; one that finds the store changed since
  // reads the text as stored, as it would have without them.
  std::vector<Offered> offered_;
  // A restore's personal library, for the next refresh alone.
  std::optional<std::vector<Offered>> replacement_;
  // The many records a refresh was offered, freed on another thread after
  // it (under mutex_); waited for by the next such refresh and at the end.
  std::future<void> freeing_;
};

}  // namespace tvl_db
