#pragma once

// The whole library (groups, snippets and files, shared copies included) as
// the full walks read it: trigger rebuilds, searches and whole-tree listings.
// A walk costs a hash lookup per record instead of a store read, and a
// look-up in the store's map for a text that only an earlier snapshot read.
//
// The texts stay in the store's map, not in memory: a snapshot reads them
// there through one read transaction of its own, and the cache keeps of
// each record only what tells a change of its text (its size and hash) and,
// for the records a walk keeps parsed, the record parsed once for as long as
// its stored text is unchanged; from a scan until the snapshot that made it
// ends, each file's summary as well (all but its content), which the first
// walk reads instead of the file. Every write of a library key is noted, so a
// walk after one edit reads and parses only that record; the first walk, and
// one after too many writes to note, scans the library.
// What the walks derive from a snippet (its live files) is kept as well, and
// dropped when the snippet or a file it lists changes, so that a walk after
// one edit rebuilds only what that edit touched.
// A snapshot holds the cache's lock and a read transaction of the store for
// as long as it lives, so keep it no longer than the walk and call nothing
// that takes another snapshot; a write on its thread that must grow the
// store's map fails meanwhile, since growing waits for every reader. Nor
// write to the store while holding one: a restore takes the cache's lock
// with its write open, so that no walk meets the new library before the
// cache is given it.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "library_cache.h"
#include "library_summary.h"

namespace tvl_db {

class LibrarySnapshot {
 public:
  static DbResult<LibrarySnapshot> load(const Database& db);

  DbResult<std::optional<std::string_view>> get(std::string_view key) const {
    if (auto* row = cache_->entries().find(key)) return text(row->key, row->value);
    return std::optional<std::string_view>{};
  }
  // Takes the texts of every entry under each of `prefixes` into view in
  // one pass over the store's keys, for a walk that reads them all: each
  // text an earlier snapshot read was otherwise looked up again in the
  // store's tree, one search from its root a record (a third of a large
  // library's back-up), where a pass steps from each record to the next.
  // A large pass is cut into key ranges read on a few threads at once.
  // Nothing is done where this snapshot reads through the store's file,
  // nor for a prefix where fewer than half of its entries are to be read
  // from their texts (the rest kept parsed). Errors: Store.
  DbResult<void> view_texts_under(std::span<const std::string_view> prefixes) const;
  // The text of the entry under `key`, as this snapshot reads it: none
  // where the store no longer holds it.
  DbResult<std::optional<std::string_view>> text(std::string_view key,
                                                 LibraryCache::Entry& entry) const;

  // The handle whose library this is.
  const Database& db() const { return *db_; }

  // Lets go of the summaries this snapshot's scan made, before the snapshot
  // goes, for a walk that reads nothing more in place: every view of them
  // it was given then dangles, and later reads parse the texts. Nothing
  // where it made none.
  void let_go_of_summaries() { summaries_.reset(); }

  // Changes whenever the stored text under `key` does; 0 while it is absent.
  std::uint64_t version(std::string_view key) const {
    auto* row = cache_->entries().find(key);
    return row == nullptr ? 0 : row->value.version;
  }

  // The place of what is derived from the snippet under `key`; it stays
  // valid while `slot_clears` does.
  LibraryCache::Derived& slot(std::string_view key) const { return cache_->slot(key); }
  void slots(std::span<const std::string_view> keys, std::span<LibraryCache::Derived*> out) const {
    cache_->slots(keys, out);
  }
  std::uint64_t slot_clears() const { return cache_->slot_clears(); }
  std::size_t scanned_snippets() const { return cache_->scanned_snippets(); }
  void slots_ahead(std::span<const std::string_view> keys) const { cache_->slots_ahead(keys); }
  // `LibraryCache::look_up` and the `slots` of keys looked up so.
  void look_up(std::span<const std::string_view> keys, std::span<LibraryCache::LookedUp> out) const {
    cache_->look_up(keys, out);
  }
  void slots(std::span<const LibraryCache::LookedUp> keys, std::span<LibraryCache::Derived*> out) const {
    cache_->slots(keys, out);
  }
  // The group under `key` as the cache keeps it parsed, with its version,
  // without reading it: no group where none is stored, none at all where
  // it is stored but not kept parsed. Reads the cache only: it may run on
  // several threads at once, beside anything else that only reads it.
  struct KeptGroupRead {
    std::shared_ptr<const KeptGroup> group;
    std::uint64_t version = 0;
  };
  std::optional<KeptGroupRead> kept_group(std::string_view key) const {
    const auto* row = cache_->entries().find(key);
    if (row == nullptr) return KeptGroupRead{};
    if (const auto* kept = std::get_if<std::shared_ptr<const KeptGroup>>(&row->value.parsed)) {
      return KeptGroupRead{*kept, row->value.version};
    }
    return std::nullopt;
  }
  // `slot`, the place of the snippet under `key`, with its live files (none
  // when absent) read: kept for every walk until the snippet or one of its
  // files changes. A snippet that does not read is Serialization, each time
  // it is asked for.
  DbResult<LibraryCache::Derived*> snippet(std::string_view key, LibraryCache::Derived& slot) const;
  // A walk of many snippets in an order of its own (the tree's) waits on
  // memory at each one: its place, its entry and its stored text lie
  // anywhere in the cache and the map. It asks for them a few snippets
  // ahead instead, a stage at a time, each once the one before it has
  // arrived: `ask_for(read_ahead(slot, 2))`, later 1, then 0 before the
  // read. Only a snippet that nothing was made of yet is read, so only its
  // entry and text are asked for. The answer is the memory to ask for
  // (empty for none); reading it is the caller's, through `ask_for`.
  std::span<const char> read_ahead(const LibraryCache::Derived& slot, int stage) const;
  // The start of the stored text of `entry` that a read waits on first,
  // where this snapshot has it in view; empty where it has not.
  std::span<const char> read_text_ahead(const LibraryCache::Entry& entry) const;
  // Asks for what the look-ups of the records under `keys` and the reads
  // of their stored texts wait on, a stage at a time for all of them (each
  // key's slot in the index, its row, the row's key, the text's start), so
  // that a walk in the tree's order, whose records lie anywhere in the
  // cache and the map, waits on memory about once for them all rather
  // than three times for each. At most `kMostAskedFor` of them.
  void ask_for_records(std::span<const std::string> keys) const;
  static constexpr std::size_t kMostAskedFor = 32;
  // The unit the reads ahead are asked for in.
  static constexpr std::size_t kLineAhead = 64;
  // Asks for each line of `memory`. Always inlined, so the prefetches are
  // the caller's own: a function whose only effect is a prefetch looks to
  // the compiler as if it did nothing, and where it sees the body it drops
  // the call and the prefetches with it.
  [[gnu::always_inline]] static void ask_for(std::span<const char> memory) {
    for (std::size_t at = 0; at < memory.size(); at += kLineAhead) {
      __builtin_prefetch(memory.data() + at);
    }
  }
  // The same snippet for a walk that keeps what it makes of it in a form
  // of its own (the trigger rebuild): the copy `slot` keeps where another
  // walk asked for one, else one parsed for the caller alone and kept
  // nowhere, since a parsed copy of every snippet and file kept beside the
  // trigger list was most of a large library's memory. Either way, a
  // change of the snippet or of a file it lists clears `slot`. None when
  // absent; Serialization when the snippet does not read. A copy parsed
  // for the caller leaves the snippet's list of file keys empty: its files
  // are the live ones, and listing their keys again cost three allocations
  // a snippet in a large library's first build. Its files' contents are
  // left empty, as the build never reads them (a file that does not read
  // is passed over all the same); where `slot` keeps a copy, that one's
  // files are whole.
  struct SnippetRead {
    std::shared_ptr<const LiveSnippet> kept;
    std::optional<LiveSnippet> own;  // the caller's to take apart
    const LiveSnippet* get() const { return kept ? kept.get() : own ? &*own : nullptr; }
  };
  DbResult<SnippetRead> read_snippet(std::string_view key, LibraryCache::Derived& slot) const;
  // The same snippet whole, its files' contents and its list of live file
  // keys included, as `snippet` reads it, without keeping it: the copy
  // `slot` keeps where another walk asked for one, else one read for the
  // caller alone. None when absent; Serialization when it does not read.
  DbResult<std::shared_ptr<const LiveSnippet>> whole_snippet(std::string_view key,
                                                             LibraryCache::Derived& slot) const;
  // What `whole_snippet` reads of the snippet under `key`, read on another
  // thread through `in`, a read of the store state this snapshot reads
  // (`detail::run_parts_in_one_state`): the snippet's entry, the snippet
  // with its list of file keys as stored, its live files whole, and the
  // entry of each listed file (none where it is not stored), for
  // `note_prepared` to note on the walk's thread. None where `slot` keeps
  // its read, the snippet or a file it lists is absent, does not read or
  // is read through the store's file: `whole_snippet` then reads, fails
  // or passes over it as ever. Changes nothing: it may run on several
  // threads at once while no other call on this snapshot or its cache
  // does.
  struct WholeRead {
    LibraryCache::Entry* entry = nullptr;
    LiveSnippet live;
    std::vector<LibraryCache::Entry*> files;
  };
  std::optional<WholeRead> whole_read_in(std::string_view key, const LibraryCache::Derived& slot,
                                         const Store::Reader& in) const;
  // The read every text of this snapshot lies in, for reads of the same
  // store state on other threads.
  const Store::Reader& reader() const { return reader_; }

  // What `read_snippet` parses of a snippet, parsed apart from what the
  // read notes, so that a walk of many snippets can have them parsed side
  // by side while it notes, in its own order, what each read depends on.
  // `files` holds the entry of each file the snippet lists, in its order
  // (none where the file is not stored), and the snippet keeps its list of
  // file keys, which `note_prepared` notes. The snippet is its summary
  // (`Snippet::summary_from_json`): the walk makes its entries of its
  // description, its files and its flag alone.
  // Where the scan's summaries of the snippet and of every file it lists
  // are still held, the read is of them in place (`in_place`, whose views
  // stay valid while this snapshot lives), and nothing of it is copied;
  // else it is `live`, parsed from the texts. A first build of 100,000
  // snippets copied every summary into records of owned texts only to
  // copy their texts once more into the trigger entries.
  struct LiveView {
    summary::SnippetView snippet;
    // The live ones, in order, in room the calling thread keeps for its
    // next `prepare_snippets`: valid until that call.
    std::span<const summary::FileView> files;
  };
  struct PreparedRead {
    // One or the other: a read in place makes no record, which a walk of
    // 100,000 snippets made and let go of empty for each of them.
    std::optional<LiveSnippet> live;
    std::optional<LiveView> in_place;
    std::vector<LibraryCache::Entry*> files;

    // The keys of the files the snippet lists, in its order.
    template <class F>
    void each_key(F&& f) const {
      if (in_place) {
        for (const std::string_view key : in_place->snippet.files) f(key);
      } else {
        for (const std::string& key : live->snippet.files) f(std::string_view(key));
      }
    }
    // The same read as records of owned texts, as `live` holds them.
    LiveSnippet owned() &&;
  };
  // The read of the snippet of each of `slots` where it is a plain one
  // (none for a null slot), into `out`, of the same size: its entry known,
  // nothing read of it yet, and its text and those of its files held in
  // view by this snapshot and parsing. None for anything else (an absent
  // snippet, a text this snapshot must read from the store or reads
  // repaired, one that does not parse), which `read_snippet` then reads,
  // fails or passes over as ever.
  // The snippets' places, entries and summaries, then their files' slots in
  // the index, rows, keys and summaries lie anywhere in memory: each stage
  // is asked for across all of them before any is waited on, where one
  // snippet at a time waited on each in turn.
  // Changes nothing: it may run on several threads at once while no other
  // call on this snapshot or its cache does, as it only looks keys up in
  // the cache's tables and parses texts in the store's map.
  void prepare_snippets(std::span<const LibraryCache::Derived* const> slots,
                        std::span<std::optional<PreparedRead>> out) const;
  // Notes what `read_snippet` of `slot` notes, for what `prepare_snippets`
  // gave for it while nothing wrote to the library: every listed file is
  // depended on as that read depends on it. `keys` is the prepared
  // snippet's list of file keys and `files` its `files`; the snippet then
  // stands for that read's (its list of file keys aside). Only looks at
  // them, so that the read is let go of where it was made.
  void note_prepared(LibraryCache::Derived& slot, std::span<const std::string> keys,
                     std::span<LibraryCache::Entry* const> files) const;
  void note_prepared(LibraryCache::Derived& slot, std::span<const std::string_view> keys,
                     std::span<LibraryCache::Entry* const> files) const;
  void note_prepared(LibraryCache::Derived& slot, summary::Texts keys,
                     std::span<LibraryCache::Entry* const> files) const;
  // The notes of `note_prepared` taken on the thread that prepared the
  // read, beside the walk: only the files stored whose entry no other
  // snippet depends on yet (`LibraryCache::depend_apart`), as nearly every
  // file of a first walk. Says whether all were; where not, the walk notes
  // them all with `note_prepared_beside` (a note taken twice is one).
  // Writes nothing but the files' dependents: it may run on several
  // threads at once beside the walk's `note_prepared_beside`.
  bool note_apart(LibraryCache::Derived& slot, std::span<LibraryCache::Entry* const> files) const {
    return std::ranges::all_of(files,
                               [&](LibraryCache::Entry* file) { return LibraryCache::depend_apart(file, slot); });
  }
  // `note_prepared` while other threads may `note_apart`.
  void note_prepared_beside(LibraryCache::Derived& slot, std::span<const std::string_view> keys,
                            std::span<LibraryCache::Entry* const> files) const;
  void note_prepared_beside(LibraryCache::Derived& slot, summary::Texts keys,
                            std::span<LibraryCache::Entry* const> files) const;

  std::uint64_t group_changes() const { return cache_->group_changes(); }
  std::optional<std::vector<std::string_view>> groups_changed_since(std::uint64_t since) const {
    return cache_->groups_changed_since(since);
  }
  std::uint64_t derived_changes() const { return cache_->derived_changes(); }
  std::optional<std::vector<const LibraryCache::DerivedChange*>> derived_changed_since(
      std::uint64_t since) const {
    return cache_->derived_changed_since(since);
  }

  // The record under `key`: a group parsed once per stored text and kept,
  // as the walks keep every group they meet; a snippet or a file parsed
  // for the caller alone where no reader has kept it parsed. A listing of
  // the whole library (the snippet list of the local API and of the
  // pages) kept a parsed copy of every snippet beside the answer made of
  // them, some 80 MiB at 100,000 snippets, and its blocks, strewn among
  // those of the files parsed and let go on the way, kept another 220 MiB
  // of freed heap from going back to the system.
  template <class T>
  DbResult<std::optional<T>> record(std::string_view key) const {
    if constexpr (!std::is_same_v<T, Group>) {
      return owned_record<T>(key);
    } else {
      auto read = shared_record<KeptGroup>(key);
      if (!read) return std::unexpected(std::move(read.error()));
      if (!*read) return std::optional<T>{};
      return std::optional<T>((*read)->whole());
    }
  }

  // The record under `key`, parsed for the caller alone where no reader
  // has kept it parsed yet: the walks hold what they read in a form of
  // their own, and a second parsed copy kept for every snippet and file
  // was most of the memory of a large library.
  template <class T>
  DbResult<std::optional<T>> owned_record(std::string_view key) const {
    auto* row = cache_->entries().find(key);
    if (row == nullptr) return std::optional<T>{};
    return owned_from<T>(row->key, row->value);
  }
  // The same of the entry under `key`, its text read by `parse` where it
  // is parsed here.
  template <class T>
  DbResult<std::optional<T>> owned_from(std::string_view key, LibraryCache::Entry& entry,
                                        tvl_models::json::Result<T> (*parse)(std::string_view) = &T::from_json) const {
    if (auto kept = kept_copy<T>(entry)) return kept;
    auto stored = text(key, entry);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::optional<T>{};
    auto read = parse_text(**stored, parse);
    if (!read) return std::unexpected(DbError::serialization(read.error().text()));
    return std::optional<T>(std::move(*read));
  }

  // The record under `key` shared with the caller: the one a reader kept
  // parsed, or else one parsed for the caller alone and kept nowhere, which
  // goes when the caller lets go of it; none when absent.
  template <class T>
  DbResult<std::shared_ptr<const T>> shared_unkept(std::string_view key) const {
    auto* row = cache_->entries().find(key);
    if (row == nullptr) return std::shared_ptr<const T>{};
    if (const auto* parsed = std::get_if<std::shared_ptr<const T>>(&row->value.parsed)) return *parsed;
    auto read = owned_from<T>(row->key, row->value);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::shared_ptr<const T>{};
    return std::make_shared<const T>(std::move(**read));
  }

  // The record under `key` where a reader keeps it parsed; else its stored
  // text, valid until the next call with the same `scratch` (a copy read
  // through the store's file there, where this snapshot reads so) and
  // while this snapshot lives; neither when absent.
  template <class T>
  struct KeptOrText {
    std::shared_ptr<const T> kept;
    std::optional<std::string_view> text;
  };
  template <class T>
  DbResult<KeptOrText<T>> kept_or_text(std::string_view key, std::string& scratch) const {
    auto* row = cache_->entries().find(key);
    if (row == nullptr) return KeptOrText<T>{};
    if (const auto* parsed = std::get_if<std::shared_ptr<const T>>(&row->value.parsed)) {
      return KeptOrText<T>{*parsed, std::nullopt};
    }
    auto stored = text(row->key, row->value);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return KeptOrText<T>{};
    if (through_file_ && through_file_->copy(**stored, scratch)) return KeptOrText<T>{nullptr, scratch};
    return KeptOrText<T>{nullptr, **stored};
  }

  // The same without a copy, kept parsed for every later reader; none when
  // absent.
  template <class T>
  DbResult<std::shared_ptr<const T>> shared_record(std::string_view key) const {
    auto* row = cache_->entries().find(key);
    if (row == nullptr) return std::shared_ptr<const T>{};
    LibraryCache::Entry& entry = row->value;
    if (const auto* parsed = std::get_if<std::shared_ptr<const T>>(&entry.parsed)) return *parsed;
    auto stored = text(row->key, entry);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::shared_ptr<const T>{};
    auto read = parse_text(**stored, &T::from_json);
    if (!read) return std::unexpected(DbError::serialization(read.error().text()));
    auto shared = std::make_shared<const T>(std::move(*read));
    entry.parsed = shared;
    return shared;
  }

 private:
  // A copy of the record `entry` keeps parsed, a group's members and all;
  // none where it keeps none.
  template <class T>
  static std::optional<T> kept_copy(const LibraryCache::Entry& entry) {
    if constexpr (std::is_same_v<T, Group>) {
      if (const auto* kept = std::get_if<std::shared_ptr<const KeptGroup>>(&entry.parsed)) return (*kept)->whole();
    } else {
      if (const auto* parsed = std::get_if<std::shared_ptr<const T>>(&entry.parsed)) return **parsed;
    }
    return std::nullopt;
  }
  // The text of `entry` where this snapshot holds it in view as stored,
  // without a store read; none where it reads it repaired or must read it
  // from the store.
  std::optional<std::string_view> in_view(const LibraryCache::Entry& entry) const {
    if (entry.viewed_in != read_ || cache_->repaired(entry)) return std::nullopt;
    return entry.view();
  }
  // The record of `entry` as `owned_from` gives it, where it is kept parsed
  // or its text is in view and reads; none for any other.
  template <class T>
  std::optional<T> prepared_from(const LibraryCache::Entry& entry,
                                 tvl_models::json::Result<T> (*parse)(std::string_view)) const {
    if (auto kept = kept_copy<T>(entry)) return kept;
    auto text = in_view(entry);
    if (!text) return std::nullopt;
    auto read = parse_text(*text, parse);
    if (!read) return std::nullopt;
    return std::move(*read);
  }
  // The record of `entry` under `key` as `owned_from` gives it, its text
  // read through `in` where this snapshot has it in no view; none where
  // it is absent or does not read.
  template <class T>
  std::optional<T> read_in(std::string_view key, const LibraryCache::Entry& entry, const Store::Reader& in,
                           tvl_models::json::Result<T> (*parse)(std::string_view)) const {
    if (auto kept = kept_copy<T>(entry)) return kept;
    std::string_view stored;
    if (const std::string* kept = cache_->repaired(entry)) {
      stored = *kept;
    } else if (entry.viewed_in == read_) {
      stored = entry.view();
    } else {
      auto got = in.get(key);
      if (!got || !*got) return std::nullopt;
      stored = **got;
    }
    auto read = parse(stored);
    if (!read) return std::nullopt;
    return std::move(*read);
  }
  // `parse(text)`, of a text of this snapshot: where its scan gave the
  // library's pages back, of a copy read through the store's file, so
  // that the walk after it, which meets the records in an order of its
  // own, does not map them all in again.
  template <class T>
  tvl_models::json::Result<T> parse_text(std::string_view text,
                                         tvl_models::json::Result<T> (*parse)(std::string_view)) const {
    if (!through_file_) return parse(text);
    thread_local std::string copy;
    auto read = through_file_->copy(text, copy) ? parse(copy) : parse(text);
    // A large text's room is not kept for the snippets' small ones.
    if (copy.capacity() > kCopyKept) std::string().swap(copy);
    return read;
  }
  static constexpr std::size_t kCopyKept = 64 * 1024;
  // Gives back the pages of the library's texts that the scan of this
  // snapshot's refresh mapped in, and reads them through the file from now
  // on; where either fails, they stay in the map and are read there.
  void give_back_scanned();

  // With `list_live_keys`, the snippet's file list is made the keys of its
  // live files and the files are read whole; else the list is left empty
  // and the files' contents too.
  DbResult<std::optional<LiveSnippet>> read_live(std::string_view key, LibraryCache::Derived& slot,
                                                 bool list_live_keys) const;

  LibrarySnapshot(const Database& db, LibraryCache& cache, std::unique_lock<std::mutex> lock,
                  Store::Reader reader, std::uint64_t read)
      : db_(&db), cache_(&cache), lock_(std::move(lock)), reader_(std::move(reader)), read_(read) {}

  const Database* db_;
  LibraryCache* cache_;
  std::unique_lock<std::mutex> lock_;
  // Every text this snapshot hands out lies in the map as `reader_` sees it.
  Store::Reader reader_;
  std::uint64_t read_;
  std::optional<Store::FileTexts> through_file_;
  // The summaries of this snapshot's scan, let go of with it.
  struct LetGoSummaries {
    void operator()(LibraryCache* cache) const { cache->let_go_summaries(); }
  };
  std::unique_ptr<LibraryCache, LetGoSummaries> summaries_;
};

}  // namespace tvl_db
