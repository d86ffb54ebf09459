#pragma once

// The embedded ordered key-value store under the database: one LMDB
// environment with its default key space. Every operation is its own
// transaction unless grouped with `write`; writes are visible to readers at
// once and durable after `sync`. Safe from any thread: readers run in
// parallel, writers one at a time. The map grows when it fills.

#include <lmdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl_db {

class Store {
 public:
  using Error = std::string;  // the store's own error text
  template <typename T>
  using Result = std::expected<T, Error>;

  // A table the store derives from the records under `prefix`: each
  // record's `derive(value)` is kept under `derived_prefix` and the same
  // suffix (none when it gives nothing), written and removed with the
  // record in its transaction. Every write transaction also puts its own
  // number under `stamp_key`, so a reader can tell whether the table is
  // still the records': a program that does not keep it (an older build)
  // leaves the stamp behind the store's last transaction.
  struct Derived {
    std::string prefix;
    std::string derived_prefix;
    std::string stamp_key;
    std::function<std::optional<std::string>(std::string_view value)> derive;
  };

  // A table the store keeps beside the records for its owner, who writes it
  // whole from what it read of them (`replace_watched`). A write
  // transaction moves `stamp_key` on to its own number when it stood at the
  // one before; one that touches keys `affects` names also notes each of
  // them under `touched_prefix`, in the same transaction, so that the table
  // with the records of those keys read again is the records' whatever
  // moment the program was killed at. Past `touched_limit` keys noted, or
  // with a stamp already behind, the stamp goes instead. A program that
  // does not keep it (an older build) leaves the stamp behind. Its values,
  // under `prefix`, the keys noted and the stamp are the store's own and
  // never visited by scans.
  struct Watched {
    std::string prefix;
    std::string stamp_key;
    std::function<bool(std::string_view key)> affects;
    std::string touched_prefix;
    std::size_t touched_limit = 0;
  };

  // A write transaction handed to `write`: its changes apply together or not
  // at all.
  class Batch {
   public:
    Result<void> put(std::string_view key, std::string_view value);
    // `put` of a record of the derived table with `entry`, which the caller
    // derived from the very item `value` was made of: the store does not read
    // the record back to derive it again. Refused for a key outside the
    // table, whose entry would be kept nowhere.
    Result<void> put(std::string_view key, std::string_view value, std::string_view entry);
    Result<void> remove(std::string_view key);
    Result<std::optional<std::string>> get(std::string_view key);
    // Removes every key that begins with `prefix` (which must not be
    // empty) and for which `keep(key)` is false.
    Result<void> remove_prefix(std::string_view prefix, const std::function<bool(std::string_view)>& keep);
    // Takes the pages of the store's file this write has read out of this
    // process's memory, as `Store::unmap_pages` does: a page the write
    // changes it changes in a copy of its own, so a write over much of the
    // store (a restore) would otherwise hold every page it read beside its
    // copies until it ends. A page read again maps in again from the
    // system's file cache; every view handed out stays valid. Errors: the
    // system's.
    Result<void> unmap_read_pages();

   private:
    friend class Store;
    Batch(MDB_txn* txn, MDB_dbi dbi, const Derived* derived, const Watched* watched)
        : txn_(txn), dbi_(dbi), derived_(derived), watched_(watched) {}
    // Notes a change of `key` for the watched table.
    void touch(std::string_view key) {
      if (watched_ == nullptr || !watched_->affects(key)) return;
      touched_ = true;
      if (touched_keys_.size() <= watched_->touched_limit) touched_keys_.emplace_back(key);
    }
    // The derived table's stamp, when it has one.
    Result<std::optional<std::uint64_t>> stamp();
    Result<void> raw_put(std::string_view key, std::string_view value);
    Result<void> raw_remove(std::string_view key);
    // Removes every key that begins with `prefix`, one of the store's own
    // tables, from `from` on: nothing is noted for the watched table nor
    // derived.
    Result<void> raw_remove_prefix(std::string_view prefix, std::string_view from = {});
    // The derived key of `key` when it is a record of the derived table's.
    std::optional<std::string> derived_key(std::string_view key) const;
    MDB_txn* txn_;
    MDB_dbi dbi_;
    const Derived* derived_;
    const Watched* watched_;
    bool touched_ = false;  // a key the watched table depends on
    // Those keys, up to one past the limit (a key touched twice twice).
    std::vector<std::string> touched_keys_;
    // Where the store's file is mapped, as `unmap_read_pages` first found
    // it: the write keeps the map there until it ends.
    std::optional<std::vector<std::pair<std::uintptr_t, std::uintptr_t>>> maps_;
  };

  // Opens (creating when missing) the store in `dir`, which must exist,
  // with a map of at least `map_size` bytes to begin with. LMDB maps the
  // data file as its meta page describes it, so the file must have passed
  // `store_file::check`: a short one ends the process with SIGBUS. A store
  // that would need room the file system does not have is refused.
  static Result<std::unique_ptr<Store>> open(const std::string& dir, std::size_t map_size);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Result<std::optional<std::string>> get(std::string_view key);
  // Calls `visit(value)` with the value under `key` where it lies in the
  // map, valid only during the call, for a caller that copies it into a
  // form of its own; false, without a call, when `key` is absent.
  Result<bool> visit(std::string_view key, const std::function<void(std::string_view)>& visit);
  Result<void> put(std::string_view key, std::string_view value);
  Result<void> remove(std::string_view key);
  // Runs `fn` in one write transaction, committed when it succeeds and
  // aborted when it fails. `fn` may run more than once if the map has to
  // grow, so it must only touch the batch.
  Result<void> write(const std::function<Result<void>(Batch&)>& fn);
  // Grows the map, as a write that fills it would, until it has room for
  // `bytes` beyond every page the store's file holds now: for a write that
  // cannot run again and is about to need that much.
  Result<void> make_room(std::size_t bytes);
  // Calls `visit(key, value)` for each pair whose key begins with `prefix`,
  // in ascending byte order, until it returns false. The derived table and
  // its stamp are the store's own and never visited.
  Result<void> scan(std::string_view prefix,
                    const std::function<bool(std::string_view, std::string_view)>& visit);
  // Hands `read` the values of every key that begins with `prefix`, in
  // ascending key order, all at once, where they lie in the map: valid only
  // during the call, for a caller that reads many records on a few threads
  // without copying them out first. Store writes wait for a growth of the
  // map meanwhile.
  Result<void> read_all(std::string_view prefix,
                        const std::function<void(std::span<const std::string_view>)>& read);
  // Copies of texts a read handed out (views into the map), read from the
  // store's file instead of through the map, so that their pages are not
  // mapped into this process again: for a pass over many records that lie
  // scattered over the file, after their pages were given back, where each
  // touch of the map would bring in a whole block around its record. The
  // bytes are the same, as the map is the file's and the read keeps its
  // pages from being written. Valid while that read lives.
  class FileTexts {
   public:
    // `text`'s bytes into `out`; false where `text` lies outside the map or
    // the file does not read, `out` then holding anything.
    bool copy(std::string_view text, std::string& out) const;

   private:
    friend class Store;
    struct Map {
      std::uintptr_t start = 0;
      std::uintptr_t end = 0;
      std::uint64_t offset = 0;  // in the file, of `start`
    };
    int fd_ = -1;
    std::vector<Map> maps_;
  };
  // One read transaction kept open, for a reader that holds on to many
  // values at once without copying them: every view it hands out lies in
  // the map and stays valid while the reader lives, whatever is written
  // meanwhile. Growing the map waits for every reader, so keep one no longer
  // than a walk; a write that must grow the map on the thread that holds one
  // fails instead of waiting for itself.
  class Reader;
  // A read of the store kept past the call that began it, for memory that
  // reads values where they lie in the map for as long as it is held, and
  // ended by its last holder on whatever thread that is (the store's
  // environment ties a read transaction to no thread). Growing the map
  // waits for every held read, at most `kHeldReadWait`, and the write
  // fails past that: hold one no longer than a copy of what it read takes.
  // A held read keeps the pages of its moment, so every page a write frees
  // meanwhile is not reused and the file grows by it.
  class HeldRead {
   public:
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;
    ~HeldRead();

    // The held reads of one store, shared by it and them: the store may
    // close while a read is still held (its holder outlived the handle),
    // and the environment is then closed by the last held read instead.
    struct Count {
      std::mutex mutex;
      std::condition_variable ended;
      std::size_t held = 0;
      MDB_env* close_after = nullptr;
    };

   private:
    friend class Reader;
    HeldRead(std::shared_ptr<Count> count, MDB_txn* txn) : count_(std::move(count)), txn_(txn) {}
    std::shared_ptr<Count> count_;
    MDB_txn* txn_;
    // The whole pages of the texts to give back as it ends, joined where
    // they meet.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> give_back_;
  };
  static constexpr std::chrono::milliseconds kHeldReadWait{2000};
  // How many held reads live now.
  std::size_t held_reads() const;
  // Waits until no held read lives, at most `most`: whether none does.
  bool wait_for_held_reads(std::chrono::milliseconds most) const;

  class Reader {
   public:
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    ~Reader();
    Result<std::optional<std::string_view>> get(std::string_view key) const;
    // `scan`, within this transaction.
    Result<void> scan(std::string_view prefix,
                      const std::function<bool(std::string_view, std::string_view)>& visit) const;
    // `scan` of the keys under `prefix` from `from` on (itself included)
    // and before `to`: to the prefix's end where `to` is empty. The keys
    // of a prefix cut into ranges at ascending keys are each visited once.
    Result<void> scan_range(std::string_view prefix, std::string_view from, std::string_view to,
                            const std::function<bool(std::string_view, std::string_view)>& visit) const;
    // A read of the same store state, for another thread: a view it hands
    // out stays valid while this read lives too, since both hold the same
    // pages. None where a write landed since this read began, where the
    // store is being grown (a new read would wait for that growth, which
    // waits for this read), or where the calling thread holds a read.
    std::optional<Reader> alike() const;
    // A held read of the same store state: every view this read hands out
    // stays valid while it lives too. None where a write landed since this
    // read began. As it ends, it takes the pages `give_back` lie on (views
    // this read handed out) out of the process's memory, as
    // `unmap_pages_of` does: whatever read them while it was held, they
    // are not left mapped for nothing.
    std::shared_ptr<const HeldRead> held(std::span<const std::string_view> give_back = {}) const;
    // How many records the store holds, every kind together.
    Result<std::size_t> records() const;
    // The bytes of the pages that hold them: no fewer than their texts.
    Result<std::size_t> stored_bytes() const;
    // The number of the last write transaction this read sees: two reads
    // with the same number see the same store.
    std::uint64_t seen_transaction() const;
    // What reads this read's texts through the store's file; see
    // `FileTexts`.
    Result<FileTexts> file_texts() const;
    // Looks records of this read up through one cursor: a key a few
    // records after the last one asked is reached by stepping there, and
    // one that lies on the page of the tree the last one was found on is
    // found there, without a search from the root, so keys asked in
    // ascending order cost about what a walk over them does. Used by one
    // thread, within its read.
    class Finder {
     public:
      Finder(Finder&& other) noexcept;
      Finder& operator=(Finder&&) = delete;
      ~Finder();
      // As `Reader::get`.
      Result<std::optional<std::string_view>> get(std::string_view key) const;

     private:
      friend class Reader;
      explicit Finder(MDB_cursor* cursor) : cursor_(cursor) {}
      MDB_cursor* cursor_;
      // Whether the cursor stands on a record, and its key.
      mutable bool placed_ = false;
      mutable std::string_view at_;
    };
    Result<Finder> finder() const;

   private:
    friend class Store;
    Reader(const Store& store, std::shared_lock<std::shared_mutex> lock, MDB_txn* txn)
        : store_(&store), lock_(std::move(lock)), txn_(txn) {}
    const Store* store_;
    std::shared_lock<std::shared_mutex> lock_;
    MDB_txn* txn_;
  };
  Result<Reader> reader();
  // Keeps `derived` from now on; called once, right after `open`, before
  // the store is shared.
  void keep_derived(Derived derived);
  // What `read_with_derived` read.
  struct Snapshot {
    std::uint64_t id = 0;  // the number of the last transaction it saw
    bool derived_current = false;
  };
  // In one read transaction: when the derived table is the records' (its
  // stamp is the last transaction's), `read_derived(keys, values)` with
  // every pair of the table in key order; then `read_records(keys, values)`
  // with every record under the derived prefix's records, in key order.
  // All of them lie in the map, valid only during the calls. Store writes
  // wait for a growth of the map meanwhile. Fails without `keep_derived`.
  Result<Snapshot> read_with_derived(
      const std::function<void(std::span<const std::string_view>, std::span<const std::string_view>)>& read_derived,
      const std::function<void(std::span<const std::string_view>, std::span<const std::string_view>, const Snapshot&)>&
          read_records);
  // Writes the derived table afresh as `entries` (record key, derived
  // value), which were derived from the records `snapshot` read, only when
  // nothing was written since: true when written.
  Result<bool> replace_derived(const Snapshot& snapshot,
                               const std::vector<std::pair<std::string, std::string>>& entries);
  // Keeps `watched` from now on; called once, right after `open`, before
  // the store is shared.
  void keep_watched(Watched watched);
  // Where the store's writes stood, for `replace_watched`.
  struct WatchMark {
    std::uint64_t last_txn = 0;   // the last committed transaction
    std::uint64_t own = 0;        // this handle's commits
    std::uint64_t affecting = 0;  // this handle's commits touching the watched keys
  };
  WatchMark watch_mark() const;
  // How many `write` calls have committed, each counted as its commit
  // begins.
  std::uint64_t writes_committing() const { return writes_committing_.load(); }
  // What `read_watched` hands its reader, valid only during the call: the
  // table's values in key order, the keys written since it was (the table
  // is the records' once their records are read again), and the records as
  // of the same moment.
  struct WatchedRead {
    std::span<const std::string_view> values;
    std::span<const std::string_view> touched;
    const Reader& records;
  };
  // In one read transaction, when the stamp is the last transaction's:
  // `read(...)` and true. False, without a call, when the table is stale or
  // was never written.
  Result<bool> read_watched(const std::function<void(const WatchedRead&)>& read);
  // Writes the watched table afresh as the `count` values `value(i)` makes
  // and stamps it, with no key noted as touched, only when every write transaction since `mark` was this
  // handle's and none touched a watched key: true when written. The values
  // are made and compared with the stored ones one at a time before the
  // write transaction begins, which then writes only those that differ: a
  // large table that changed in one place neither keeps the store's other
  // writes waiting while it is made nor is held whole in memory. One such
  // write runs at a time.
  Result<bool> replace_watched(const WatchMark& mark, std::size_t count,
                               const std::function<std::string(std::size_t)>& value);
  // Makes every earlier write durable.
  Result<void> sync();
  // Takes the pages of the store's file out of this process's memory, for
  // after a walk over the whole store (a back-up): they stay in the
  // system's file cache, and a later read maps them in again from there.
  // Every view handed out stays valid. Errors: the system's.
  Result<void> unmap_pages();
  // Takes out of this process's memory the pages of the store's file that
  // `texts` lie on (keys and values a read handed out), and only those:
  // for the end of a large read whose records nothing reads again soon,
  // while the other reads of the store keep theirs. Called inside the read
  // that handed them out, while they are valid; the texts stay valid and
  // read the same. A text outside the map is passed over. With `around`
  // (a power of two, at least a page), the rest of the map's `around`-byte
  // block each text lies in goes too: the system maps a page touched with
  // the neighbours of its block, far more than a few records' own pages.
  // Errors: the system's.
  Result<void> unmap_pages_of(std::span<const std::string_view> texts, std::size_t around = 0) const;

 private:
  Store() = default;
  Result<void> grow();
  // LMDB's resize of the map, with `resize_mutex_` held exclusively: the
  // map may move, so where it was is forgotten.
  int set_map_size(std::size_t size);
  // Before a resize, with `resize_mutex_` held exclusively (so no read is
  // held anew meanwhile): waits for the held reads, whose views a resize
  // would move, to end.
  Result<void> wait_to_resize();
  bool is_derived(std::string_view key) const;
  // `write`, where `fn` also says whether the derived table is now the
  // records' whatever its stamp said before; a `counted` write is one of
  // `writes_committing`.
  Result<void> write_stamped(const std::function<Result<bool>(Batch&)>& fn, bool counted = true);
  // The watched table's stamp and noted keys after what `batch` wrote.
  Result<bool> note_for_watched(Batch& batch);
  // `scan`, then `then()` while what it visited still lies in the map.
  Result<void> scan_then(std::string_view prefix,
                         const std::function<bool(std::string_view, std::string_view)>& visit,
                         const std::function<void()>& then);
  // `scan` in the transaction `txn`.
  Result<void> scan_in(MDB_txn* txn, std::string_view prefix,
                       const std::function<bool(std::string_view, std::string_view)>& visit) const;
  // `Reader::scan_range` in the transaction `txn`.
  Result<void> scan_in(MDB_txn* txn, std::string_view prefix, std::string_view from, std::string_view to,
                       const std::function<bool(std::string_view, std::string_view)>& visit) const;

  std::string dir_;
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  // Held shared by every transaction and exclusively while the map grows:
  // LMDB may only resize with no transaction active in the process.
  mutable std::shared_mutex resize_mutex_;
  std::size_t map_size_ = 0;
  // Where this process maps the store's file, as `unmap_pages_of` last
  // found it in the system's list of the process's maps (none until then):
  // the map stays there until `set_map_size`, which forgets it and counts
  // one more resize.
  struct MapExtent {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
  };
  mutable std::mutex map_extent_mutex_;
  mutable MapExtent map_extent_;
  // The whole of the file's map, as `unmap_pages` last found it when the
  // system listed it as one map (none until then), forgotten with
  // `map_extent_`: a walk that gives the pages back again and again reads
  // the system's list of maps (a thousand lines and more beside a web
  // engine) once.
  MapExtent whole_map_;
  std::uint64_t resizes_ = 0;
  std::shared_ptr<HeldRead::Count> held_ = std::make_shared<HeldRead::Count>();
  std::optional<Derived> derived_;
  std::optional<Watched> watched_;
  std::mutex watched_write_mutex_;
  std::atomic<std::uint64_t> writes_committing_{0};
  std::atomic<std::uint64_t> own_commits_{0};
  std::atomic<std::uint64_t> affecting_commits_{0};
};

// The text of LMDB's error `rc`.
std::string mdb_text(int rc);

}  // namespace tvl_db
