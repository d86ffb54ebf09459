#include "store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "store_file.h"
#include "store_lmdb.h"

namespace tvl_db {

std::string mdb_text(int rc) { return mdb_strerror(rc); }

namespace {

// LMDB answers EIO when the file system took only part of a write, which
// for a local file means it ran out of room; the user must read that, not
// a fault of the disk. A file system with less than this left after such a
// write is taken as full.
constexpr unsigned long long kFullBelowBytes = 1 << 20;

bool nearly_full(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return false;
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kFullBelowBytes;
}

// The text of a failed commit or sync of the store in `dir`.
std::string write_failure(int rc, const std::string& dir) {
  if (rc == EIO && nearly_full(dir)) return std::strerror(ENOSPC);
  return mdb_text(rc);
}

// More than LMDB's lock file takes with a table of 512 readers.
constexpr off_t kLockFileBytes = 64 * 1024;

// LMDB keeps its table of readers in the lock file and writes it through a
// shared mapping. On a full file system a page of that file that was never
// written has no block behind it, and the first write to it ends the
// process with SIGBUS. Reserving the blocks first, without changing the
// size LMDB gives the file, turns that into an error here. A lock file LMDB
// has already set up has its first page written and opens as before when
// no more can be reserved; so does any lock file on a file system that
// cannot reserve.
std::expected<void, std::string> reserve_lock_file(const std::string& dir) {
  const auto path = std::filesystem::path(dir) / store_file::kLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A lock file that cannot be opened is LMDB's to report, in its words.
  if (fd < 0) return {};
  struct stat st {};
  const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  const int rc =
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, std::max(size, kLockFileBytes)) == 0 ? 0 : errno;
  ::close(fd);
  if (rc == 0 || rc == EOPNOTSUPP || rc == ENOSYS || size > 0) return {};
  return std::unexpected(fmt::format("cannot create the store in {}: {}", dir, std::strerror(rc)));
}

// The `Store::Reader`s this thread holds: growing the map would wait for
// them, and so for ever.
thread_local int readers_held_here = 0;
constexpr std::string_view kGrowsWhileRead = "the store cannot grow while this thread reads it";

}  // namespace

Store::Result<std::unique_ptr<Store>> Store::open(const std::string& dir, std::size_t map_size) {
  if (auto reserved = reserve_lock_file(dir); !reserved) return std::unexpected(reserved.error());
  std::unique_ptr<Store> store(new Store());
  store->dir_ = dir;
  if (int rc = mdb_env_create(&store->env_); rc != 0) return std::unexpected(mdb_text(rc));
  store->map_size_ = map_size;
  if (int rc = mdb_env_set_mapsize(store->env_, store->map_size_); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  if (int rc = mdb_env_set_maxreaders(store->env_, 512); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  // NOTLS: read transactions are not tied to a thread, so pooled threads may
  // use the store freely. NOMETASYNC: each commit syncs its data pages but
  // not the meta page, which keeps the file intact through a system crash;
  // `sync` then makes the last commits durable too.
  const unsigned flags = MDB_NOTLS | MDB_NOMETASYNC;
  if (int rc = mdb_env_open(store->env_, dir.c_str(), flags, 0600); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  // A store left by an earlier, larger map keeps its size.
  MDB_envinfo info{};
  mdb_env_info(store->env_, &info);
  store->map_size_ = std::max(store->map_size_, info.me_mapsize);

  TxnGuard txn;
  if (int rc = mdb_txn_begin(store->env_, nullptr, 0, &txn.txn); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  if (int rc = mdb_dbi_open(txn.txn, nullptr, 0, &store->dbi_); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  if (int rc = txn.commit(); rc != 0) return std::unexpected(write_failure(rc, dir));
  return store;
}

Store::~Store() {
  if (env_ == nullptr) return;
  // A held read's views lie in the map the close takes away: its holders
  // let it go once what they read is copied, which a close waits a moment
  // for. A holder that outlives the handle still reads what it held: the
  // last held read closes the environment then.
  std::unique_lock lock(held_->mutex);
  if (!held_->ended.wait_for(lock, kHeldReadWait, [&] { return held_->held == 0; })) {
    held_->close_after = env_;
    return;
  }
  lock.unlock();
  mdb_env_close(env_);
}

int Store::set_map_size(std::size_t size) {
  // Forgotten whether or not the map was made again: a failed resize may
  // leave it elsewhere, or nowhere.
  const int rc = mdb_env_set_mapsize(env_, size);
  std::lock_guard lock(map_extent_mutex_);
  map_extent_ = {};
  whole_map_ = {};
  ++resizes_;
  return rc;
}

Store::Result<void> Store::wait_to_resize() {
  if (wait_for_held_reads(kHeldReadWait)) return {};
  return std::unexpected(std::string("the store cannot grow while a read of it is held"));
}

std::size_t Store::held_reads() const {
  std::lock_guard lock(held_->mutex);
  return held_->held;
}

bool Store::wait_for_held_reads(std::chrono::milliseconds most) const {
  std::unique_lock lock(held_->mutex);
  return held_->ended.wait_for(lock, most, [&] { return held_->held == 0; });
}

Store::HeldRead::~HeldRead() {
  // Within the map, which this read keeps where it is: its pages are the
  // file's, read the same when touched again.
  for (const auto& [start, end] : give_back_) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  mdb_txn_abort(txn_);
  MDB_env* close = nullptr;
  {
    std::lock_guard lock(count_->mutex);
    if (--count_->held == 0) close = std::exchange(count_->close_after, nullptr);
  }
  count_->ended.notify_all();
  if (close != nullptr) mdb_env_close(close);
}

std::shared_ptr<const Store::HeldRead> Store::Reader::held(std::span<const std::string_view> give_back) const {
  // This read keeps the map from being resized until the count below is
  // raised; a resize then waits for the held read as well.
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(store_->env_, nullptr, MDB_RDONLY, &txn) != 0) return nullptr;
  if (mdb_txn_id(txn) != mdb_txn_id(txn_)) {
    mdb_txn_abort(txn);
    return nullptr;
  }
  {
    std::lock_guard lock(store_->held_->mutex);
    ++store_->held_->held;
  }
  try {
    auto read = std::shared_ptr<HeldRead>(new HeldRead(store_->held_, txn));
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (const std::string_view text : give_back) {
      if (text.empty()) continue;
      const auto first = reinterpret_cast<std::uintptr_t>(text.data()) / page * page;
      const auto last = (reinterpret_cast<std::uintptr_t>(text.data()) + text.size() + page - 1) / page * page;
      if (!read->give_back_.empty() && read->give_back_.back().second >= first) {
        read->give_back_.back().second = std::max(read->give_back_.back().second, last);
      } else {
        read->give_back_.emplace_back(first, last);
      }
    }
    return read;
  } catch (...) {
    // The count is lowered and the read ended as a held read's end does.
    HeldRead ended(store_->held_, txn);
    return nullptr;
  }
}

Store::Result<void> Store::grow() {
  // It would wait for this thread's own reader for ever.
  if (readers_held_here > 0) return std::unexpected(std::string(kGrowsWhileRead));
  std::unique_lock lock(resize_mutex_);
  if (auto waited = wait_to_resize(); !waited) return waited;
  const std::size_t bigger = map_size_ * 2;
  if (int rc = set_map_size(bigger); rc != 0) return std::unexpected(mdb_text(rc));
  map_size_ = bigger;
  return {};
}

Store::Result<void> Store::make_room(std::size_t bytes) {
  // The map size `bytes` beyond the pages in use needs, or none while the
  // map already holds that much (another process may have grown it).
  const auto wanted = [&]() -> Result<std::optional<std::size_t>> {
    MDB_envinfo info{};
    MDB_stat stat{};
    if (int rc = mdb_env_info(env_, &info); rc != 0) return std::unexpected(mdb_text(rc));
    if (int rc = mdb_env_stat(env_, &stat); rc != 0) return std::unexpected(mdb_text(rc));
    std::size_t size = std::max(map_size_, info.me_mapsize);
    const std::size_t needed = (info.me_last_pgno + 1) * std::size_t{stat.ms_psize} + bytes;
    if (size >= needed) return std::nullopt;
    while (size < needed) size *= 2;
    return size;
  };
  {
    // Most calls find room enough: they need not wait for the open readers.
    std::shared_lock lock(resize_mutex_);
    auto size = wanted();
    if (!size) return std::unexpected(size.error());
    if (!*size) return {};
  }
  // Growing waits for every reader, so for ever for this thread's own.
  if (readers_held_here > 0) return std::unexpected(std::string(kGrowsWhileRead));
  std::unique_lock lock(resize_mutex_);
  auto wanted_now = wanted();
  if (!wanted_now) return std::unexpected(wanted_now.error());
  if (!*wanted_now) return {};
  if (auto waited = wait_to_resize(); !waited) return waited;
  const std::size_t size = **wanted_now;
  if (int rc = set_map_size(size); rc != 0) return std::unexpected(mdb_text(rc));
  map_size_ = size;
  return {};
}

Store::Result<std::optional<std::string>> Store::Batch::get(std::string_view key) {
  MDB_val k = val(key);
  MDB_val v{};
  const int rc = mdb_get(txn_, dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(mdb_text(rc));
  return std::string(view(v));
}

std::optional<std::string> Store::Batch::derived_key(std::string_view key) const {
  if (derived_ == nullptr || !key.starts_with(derived_->prefix)) return std::nullopt;
  std::string derived(derived_->derived_prefix);
  derived.append(key.substr(derived_->prefix.size()));
  return derived;
}

Store::Result<std::optional<std::uint64_t>> Store::Batch::stamp() {
  auto stored = get(derived_->stamp_key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || (*stored)->size() != sizeof(std::uint64_t)) return std::nullopt;
  std::uint64_t id = 0;
  std::memcpy(&id, (*stored)->data(), sizeof id);
  return id;
}

Store::Result<void> Store::Batch::raw_put(std::string_view key, std::string_view value) {
  MDB_val k = val(key);
  MDB_val v = val(value);
  if (int rc = mdb_put(txn_, dbi_, &k, &v, 0); rc != 0) return std::unexpected(mdb_text(rc));
  return {};
}

Store::Result<void> Store::Batch::raw_remove(std::string_view key) {
  MDB_val k = val(key);
  const int rc = mdb_del(txn_, dbi_, &k, nullptr);
  if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
  return {};
}

Store::Result<void> Store::Batch::raw_remove_prefix(std::string_view prefix, std::string_view from) {
  MDB_cursor* raw = nullptr;
  if (int rc = mdb_cursor_open(txn_, dbi_, &raw); rc != 0) return std::unexpected(mdb_text(rc));
  std::unique_ptr<MDB_cursor, decltype(&mdb_cursor_close)> cursor(raw, &mdb_cursor_close);
  MDB_val k = val(std::max(prefix, from));
  MDB_val v{};
  int rc = mdb_cursor_get(raw, &k, &v, MDB_SET_RANGE);
  // A cursor whose record was deleted stands on the next one, which
  // MDB_NEXT then gives without stepping past it.
  while (rc == 0 && view(k).starts_with(prefix)) {
    if (rc = mdb_cursor_del(raw, 0); rc != 0) return std::unexpected(mdb_text(rc));
    rc = mdb_cursor_get(raw, &k, &v, MDB_NEXT);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
  return {};
}

Store::Result<void> Store::Batch::put(std::string_view key, std::string_view value) {
  if (key.empty()) return std::unexpected(std::string("empty key"));
  if (auto done = raw_put(key, value); !done) return done;
  touch(key);
  const auto derived = derived_key(key);
  if (!derived) return {};
  const auto entry = derived_->derive(value);
  return entry ? raw_put(*derived, *entry) : raw_remove(*derived);
}

Store::Result<void> Store::Batch::put(std::string_view key, std::string_view value, std::string_view entry) {
  const auto derived = derived_key(key);
  if (!derived) return std::unexpected(std::string("an entry given for a record outside the derived table"));
  if (auto done = raw_put(key, value); !done) return done;
  touch(key);
  return raw_put(*derived, entry);
}

Store::Result<void> Store::Batch::remove(std::string_view key) {
  if (key.empty()) return {};
  if (auto done = raw_remove(key); !done) return done;
  touch(key);
  const auto derived = derived_key(key);
  return derived ? raw_remove(*derived) : Result<void>{};
}

Store::Result<void> Store::Batch::remove_prefix(std::string_view prefix,
                                               const std::function<bool(std::string_view)>& keep) {
  if (prefix.empty()) return std::unexpected(std::string("empty prefix"));
  MDB_cursor* raw = nullptr;
  if (int rc = mdb_cursor_open(txn_, dbi_, &raw); rc != 0) return std::unexpected(mdb_text(rc));
  std::unique_ptr<MDB_cursor, decltype(&mdb_cursor_close)> cursor(raw, &mdb_cursor_close);
  // Derived entries go after the walk, so that no deletion lands beside
  // the cursor but its own.
  std::vector<std::string> derived_gone;
  MDB_val k = val(prefix);
  MDB_val v{};
  int rc = mdb_cursor_get(raw, &k, &v, MDB_SET_RANGE);
  while (rc == 0) {
    const std::string_view key = view(k);
    if (!key.starts_with(prefix)) break;
    // A cursor whose record was deleted stands on the next one, which
    // MDB_NEXT then gives without stepping past it.
    if (!keep(key)) {
      touch(key);
      if (auto derived = derived_key(key)) derived_gone.push_back(std::move(*derived));
      if (rc = mdb_cursor_del(raw, 0); rc != 0) return std::unexpected(mdb_text(rc));
    }
    rc = mdb_cursor_get(raw, &k, &v, MDB_NEXT);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
  cursor.reset();
  for (const auto& key : derived_gone) {
    if (auto done = raw_remove(key); !done) return done;
  }
  return {};
}

Store::Result<std::optional<std::string>> Store::get(std::string_view key) {
  std::optional<std::string> out;
  auto found = visit(key, [&](std::string_view value) { out.emplace(value); });
  if (!found) return std::unexpected(std::move(found.error()));
  return out;
}

Store::Result<bool> Store::visit(std::string_view key, const std::function<void(std::string_view)>& visit) {
  if (key.empty()) return false;
  std::shared_lock lock(resize_mutex_);
  TxnGuard txn;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn.txn); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  MDB_val k = val(key);
  MDB_val v{};
  const int rc = mdb_get(txn.txn, dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return false;
  if (rc != 0) return std::unexpected(mdb_text(rc));
  visit(view(v));
  return true;
}

Store::Result<void> Store::write(const std::function<Result<void>(Batch&)>& fn) {
  return write_stamped([&](Batch& batch) -> Result<bool> {
    if (auto done = fn(batch); !done) return std::unexpected(std::move(done.error()));
    return false;
  });
}

Store::Result<void> Store::write_stamped(const std::function<Result<bool>(Batch&)>& fn, bool counted) {
  while (true) {
    int rc = 0;
    {
      std::shared_lock lock(resize_mutex_);
      TxnGuard txn;
      rc = mdb_txn_begin(env_, nullptr, 0, &txn.txn);
      if (rc == 0) {
        const Derived* derived = derived_ ? &*derived_ : nullptr;
        const Watched* watched = watched_ ? &*watched_ : nullptr;
        Batch batch(txn.txn, dbi_, derived, watched);
        // Only a table that was the records' before this write stays so:
        // one an older build left behind stays behind.
        Result<bool> current = false;
        if (derived != nullptr) {
          auto stamp = batch.stamp();
          if (!stamp) return std::unexpected(std::move(stamp.error()));
          current = *stamp && **stamp + 1 == mdb_txn_id(txn.txn);
        }
        auto done = fn(batch);
        if (done && derived != nullptr && (*done || *current)) {
          std::uint64_t id = mdb_txn_id(txn.txn);
          auto put = batch.raw_put(derived->stamp_key, std::string_view(reinterpret_cast<const char*>(&id), sizeof id));
          if (!put) done = std::unexpected(std::move(put.error()));
        }
        if (done && watched != nullptr) done = note_for_watched(batch);
        if (!done) {
          // The map is full: grow it below and run the batch again.
          if (done.error() != mdb_text(MDB_MAP_FULL)) return std::unexpected(std::move(done.error()));
          rc = MDB_MAP_FULL;
        } else {
          // Counted before the commit, so that a reader who sees a count
          // never misses the write it stands for.
          if (counted) writes_committing_.fetch_add(1);
          if (batch.touched_) affecting_commits_.fetch_add(1);
          rc = txn.commit();
          if (rc == 0) {
            own_commits_.fetch_add(1);
            return {};
          }
          // Nothing was written: the handle, which counts only what it
          // wrote, would otherwise never meet this count again.
          if (counted) writes_committing_.fetch_sub(1);
        }
      }
    }
    if (rc != MDB_MAP_FULL && rc != MDB_MAP_RESIZED)
      return std::unexpected(write_failure(rc, dir_));
    if (rc == MDB_MAP_RESIZED) {
      // Another process grew the map: adopt its size.
      if (readers_held_here > 0) return std::unexpected(std::string(kGrowsWhileRead));
      std::unique_lock lock(resize_mutex_);
      if (auto waited = wait_to_resize(); !waited) return waited;
      set_map_size(0);
      continue;
    }
    if (auto grown = grow(); !grown) return grown;
  }
}


Store::Result<void> Store::put(std::string_view key, std::string_view value) {
  return write([&](Batch& b) { return b.put(key, value); });
}

Store::Result<void> Store::remove(std::string_view key) {
  return write([&](Batch& b) { return b.remove(key); });
}

Store::Result<void> Store::scan(std::string_view prefix,
                                const std::function<bool(std::string_view, std::string_view)>& visit) {
  return scan_then(prefix, visit, [] {});
}

Store::Result<void> Store::read_all(std::string_view prefix,
                                    const std::function<void(std::span<const std::string_view>)>& read) {
  std::vector<std::string_view> values;
  return scan_then(
      prefix,
      [&](std::string_view, std::string_view value) {
        values.push_back(value);
        return true;
      },
      [&] { read(values); });
}

Store::Result<void> Store::scan_then(std::string_view prefix,
                                     const std::function<bool(std::string_view, std::string_view)>& visit,
                                     const std::function<void()>& then) {
  std::shared_lock lock(resize_mutex_);
  TxnGuard txn;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn.txn); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  if (auto done = scan_in(txn.txn, prefix, visit); !done) return done;
  then();
  return {};
}

Store::Result<void> Store::scan_in(
    MDB_txn* txn, std::string_view prefix,
    const std::function<bool(std::string_view, std::string_view)>& visit) const {
  return scan_in(txn, prefix, prefix, {}, visit);
}

Store::Result<void> Store::scan_in(
    MDB_txn* txn, std::string_view prefix, std::string_view from, std::string_view to,
    const std::function<bool(std::string_view, std::string_view)>& visit) const {
  MDB_cursor* raw = nullptr;
  if (int rc = mdb_cursor_open(txn, dbi_, &raw); rc != 0) return std::unexpected(mdb_text(rc));
  std::unique_ptr<MDB_cursor, decltype(&mdb_cursor_close)> cursor(raw, &mdb_cursor_close);
  // A range never starts before its prefix.
  if (from < prefix) from = prefix;
  MDB_val k = val(from);
  MDB_val v{};
  // An empty start is the first key.
  int rc = from.empty() ? mdb_cursor_get(raw, &k, &v, MDB_FIRST)
                        : mdb_cursor_get(raw, &k, &v, MDB_SET_RANGE);
  while (rc == 0) {
    const std::string_view key = view(k);
    if (!key.starts_with(prefix) || (!to.empty() && key >= to)) break;
    if (!is_derived(key) && !visit(key, view(v))) break;
    rc = mdb_cursor_get(raw, &k, &v, MDB_NEXT);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
  return {};
}

Store::Result<Store::Reader> Store::reader() {
  std::shared_lock lock(resize_mutex_);
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn); rc != 0)
    return std::unexpected(mdb_text(rc));
  ++readers_held_here;
  return Reader(*this, std::move(lock), txn);
}

Store::Reader::Reader(Reader&& other) noexcept
    : store_(other.store_),
      lock_(std::move(other.lock_)),
      txn_(std::exchange(other.txn_, nullptr)) {}

Store::Reader::~Reader() {
  if (txn_ == nullptr) return;
  mdb_txn_abort(txn_);
  --readers_held_here;
}

Store::Result<std::optional<std::string_view>> Store::Reader::get(std::string_view key) const {
  if (key.empty()) return std::nullopt;
  MDB_val k = val(key);
  MDB_val v{};
  const int rc = mdb_get(txn_, store_->dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(mdb_text(rc));
  return view(v);
}

Store::Result<Store::Reader::Finder> Store::Reader::finder() const {
  MDB_cursor* cursor = nullptr;
  if (int rc = mdb_cursor_open(txn_, store_->dbi_, &cursor); rc != 0) return std::unexpected(mdb_text(rc));
  return Finder(cursor);
}

Store::Reader::Finder::Finder(Finder&& other) noexcept
    : cursor_(std::exchange(other.cursor_, nullptr)),
      placed_(std::exchange(other.placed_, false)),
      at_(other.at_) {}

Store::Reader::Finder::~Finder() {
  if (cursor_ != nullptr) mdb_cursor_close(cursor_);
}

// The records stepped over before a key asked past the cursor is searched
// for instead. A list's keys asked in ascending order are mostly the next
// record or the one after: a step is a move along the page, where even a
// search within the cursor's page compared the key with some eight others
// (the store's searches and their compares were a fifth of a first list's
// time at 100,000 snippets).
constexpr int kFinderSteps = 8;

Store::Result<std::optional<std::string_view>> Store::Reader::Finder::get(std::string_view key) const {
  if (key.empty()) return std::nullopt;
  MDB_val k{};
  MDB_val v{};
  // The store orders keys as `compare` does: bytes, unsigned, a prefix
  // first.
  if (placed_ && key.compare(at_) >= 0) {
    if (key == at_) {
      if (int rc = mdb_cursor_get(cursor_, &k, &v, MDB_GET_CURRENT); rc != 0) return std::unexpected(mdb_text(rc));
      return view(v);
    }
    for (int step = 0; step < kFinderSteps; ++step) {
      const int rc = mdb_cursor_get(cursor_, &k, &v, MDB_NEXT);
      if (rc == MDB_NOTFOUND) {
        // Past the last record: none is at or after the key.
        placed_ = false;
        return std::nullopt;
      }
      if (rc != 0) {
        placed_ = false;
        return std::unexpected(mdb_text(rc));
      }
      at_ = view(k);
      const int order = key.compare(at_);
      if (order == 0) return view(v);
      // Between two neighbouring records: not stored.
      if (order < 0) return std::nullopt;
    }
  }
  k = val(key);
  const int rc = mdb_cursor_get(cursor_, &k, &v, MDB_SET_KEY);
  placed_ = rc == 0;
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(mdb_text(rc));
  // The key as the store holds it, found with its record.
  at_ = view(k);
  return view(v);
}

Store::Result<void> Store::Reader::scan(
    std::string_view prefix,
    const std::function<bool(std::string_view, std::string_view)>& visit) const {
  return store_->scan_in(txn_, prefix, visit);
}

Store::Result<void> Store::Reader::scan_range(
    std::string_view prefix, std::string_view from, std::string_view to,
    const std::function<bool(std::string_view, std::string_view)>& visit) const {
  return store_->scan_in(txn_, prefix, from, to, visit);
}

std::optional<Store::Reader> Store::Reader::alike() const {
  if (readers_held_here > 0) return std::nullopt;
  // Not waiting: a growth of the map waiting for this read would hold a
  // read asked for here back, and this read's holder waits for that one.
  std::shared_lock lock(store_->resize_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(store_->env_, nullptr, MDB_RDONLY, &txn) != 0) return std::nullopt;
  if (mdb_txn_id(txn) != mdb_txn_id(txn_)) {
    mdb_txn_abort(txn);
    return std::nullopt;
  }
  ++readers_held_here;
  return Reader(*store_, std::move(lock), txn);
}

Store::Result<std::size_t> Store::Reader::records() const {
  MDB_stat stat{};
  if (int rc = mdb_stat(txn_, store_->dbi_, &stat); rc != 0) return std::unexpected(mdb_text(rc));
  return stat.ms_entries;
}

Store::Result<std::size_t> Store::Reader::stored_bytes() const {
  MDB_stat stat{};
  if (int rc = mdb_stat(txn_, store_->dbi_, &stat); rc != 0) return std::unexpected(mdb_text(rc));
  return std::size_t{stat.ms_psize} * (stat.ms_branch_pages + stat.ms_leaf_pages + stat.ms_overflow_pages);
}

std::uint64_t Store::Reader::seen_transaction() const { return mdb_txn_id(txn_); }

Store::Result<void> Store::sync() {
  std::shared_lock lock(resize_mutex_);
  if (int rc = mdb_env_sync(env_, 1); rc != 0) return std::unexpected(write_failure(rc, dir_));
  return {};
}

}  // namespace tvl_db
