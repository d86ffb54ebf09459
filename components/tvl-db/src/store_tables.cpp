// The tables the store keeps beside the records: the derived table,
// written with the records in their transactions, and the watched one,
// which its owner writes whole and the store keeps marked as current.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "store.h"
#include "store_lmdb.h"

namespace tvl_db {

namespace {

// LMDB's longest key in its default build.
constexpr std::size_t kLongestKey = 511;

// The watched table's stamp: the number of the transaction it was last
// moved on by and how many keys were noted as touched since the table was
// written (none in a stamp of the number alone, as an older build reads).
struct WatchStamp {
  std::uint64_t id = 0;
  std::uint64_t touched = 0;
};

Store::Result<std::optional<WatchStamp>> watch_stamp_in(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  MDB_val k = val(key);
  MDB_val v{};
  const int rc = mdb_get(txn, dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(mdb_text(rc));
  WatchStamp stamp;
  if (v.mv_size == sizeof stamp.id) {
    std::memcpy(&stamp.id, v.mv_data, sizeof stamp.id);
  } else if (v.mv_size == sizeof stamp) {
    std::memcpy(&stamp.id, v.mv_data, sizeof stamp.id);
    std::memcpy(&stamp.touched, static_cast<const char*>(v.mv_data) + sizeof stamp.id, sizeof stamp.touched);
  } else {
    return std::nullopt;
  }
  return stamp;
}

std::string watch_stamp_text(const WatchStamp& stamp) {
  std::string text(reinterpret_cast<const char*>(&stamp.id), sizeof stamp.id);
  if (stamp.touched != 0) text.append(reinterpret_cast<const char*>(&stamp.touched), sizeof stamp.touched);
  return text;
}

}  // namespace

Store::Result<bool> Store::note_for_watched(Batch& batch) {
  // The watched table's stamp moves on with a write that leaves its keys
  // alone, and with one that touches a few, whose keys it notes; it goes
  // with one that touches more, or once it is behind.
  const Watched& watched = *watched_;
  const std::uint64_t id = mdb_txn_id(batch.txn_);
  auto stamp = watch_stamp_in(batch.txn_, dbi_, watched.stamp_key);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  if (!*stamp) return false;
  WatchStamp now{.id = id, .touched = (*stamp)->touched + batch.touched_keys_.size()};
  // A key too long to be noted under the prefix is noted by the stamp's going.
  const bool notable = std::ranges::all_of(batch.touched_keys_, [&](const std::string& key) {
    return watched.touched_prefix.size() + key.size() <= kLongestKey;
  });
  if ((*stamp)->id + 1 != id || now.touched > watched.touched_limit || !notable) {
    if (batch.touched_) {
      if (auto gone = batch.raw_remove(watched.stamp_key); !gone) return std::unexpected(std::move(gone.error()));
    }
    return false;
  }
  // Keys an older build noted and left behind stand for nothing now.
  if ((*stamp)->touched == 0 && batch.touched_) {
    if (auto gone = batch.raw_remove_prefix(watched.touched_prefix); !gone) return std::unexpected(std::move(gone.error()));
  }
  for (const std::string& key : batch.touched_keys_) {
    if (auto put = batch.raw_put(watched.touched_prefix + key, {}); !put) return std::unexpected(std::move(put.error()));
  }
  if (auto put = batch.raw_put(watched.stamp_key, watch_stamp_text(now)); !put) return std::unexpected(std::move(put.error()));
  return false;
}

void Store::keep_derived(Derived derived) { derived_ = std::move(derived); }

bool Store::is_derived(std::string_view key) const {
  if (derived_ && (key.starts_with(derived_->derived_prefix) || key == derived_->stamp_key)) return true;
  return watched_ && (key.starts_with(watched_->prefix) || key == watched_->stamp_key ||
                      (!watched_->touched_prefix.empty() && key.starts_with(watched_->touched_prefix)));
}

void Store::keep_watched(Watched watched) { watched_ = std::move(watched); }

Store::WatchMark Store::watch_mark() const {
  WatchMark mark;
  mark.own = own_commits_.load();
  mark.affecting = affecting_commits_.load();
  MDB_envinfo info{};
  mdb_env_info(env_, &info);
  mark.last_txn = info.me_last_txnid;
  return mark;
}

Store::Result<bool> Store::read_watched(const std::function<void(const WatchedRead&)>& read) {
  if (!watched_) return false;
  auto records = reader();
  if (!records) return std::unexpected(std::move(records.error()));
  MDB_txn* txn = records->txn_;
  auto stamp = watch_stamp_in(txn, dbi_, watched_->stamp_key);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  if (!*stamp || (*stamp)->id != mdb_txn_id(txn)) return false;
  MDB_cursor* raw = nullptr;
  if (int rc = mdb_cursor_open(txn, dbi_, &raw); rc != 0) return std::unexpected(mdb_text(rc));
  std::unique_ptr<MDB_cursor, decltype(&mdb_cursor_close)> cursor(raw, &mdb_cursor_close);
  // The keys (or values) of every pair under `prefix`, in key order.
  const auto under = [&](std::string_view prefix, bool keys, std::vector<std::string_view>& out) -> Result<void> {
    MDB_val k = val(prefix);
    MDB_val v{};
    int rc = mdb_cursor_get(raw, &k, &v, MDB_SET_RANGE);
    while (rc == 0 && view(k).starts_with(prefix)) {
      out.push_back(keys ? view(k).substr(prefix.size()) : view(v));
      rc = mdb_cursor_get(raw, &k, &v, MDB_NEXT);
    }
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
    return {};
  };
  std::vector<std::string_view> values;
  std::vector<std::string_view> touched;
  if (auto got = under(watched_->prefix, false, values); !got) return std::unexpected(std::move(got.error()));
  if ((*stamp)->touched != 0) {
    if (auto got = under(watched_->touched_prefix, true, touched); !got) return std::unexpected(std::move(got.error()));
  }
  read(WatchedRead{.values = values, .touched = touched, .records = *records});
  return true;
}

Store::Result<bool> Store::replace_watched(const WatchMark& mark, std::size_t count,
                                           const std::function<std::string(std::size_t)>& value) {
  if (!watched_) return false;
  const auto key_of = [&](std::size_t i) { return fmt::format("{}{:08}", watched_->prefix, i); };
  // One writer of the table at a time: what the first step finds stored
  // stays so until the second has written.
  std::lock_guard writing(watched_write_mutex_);
  // A table that could not be stamped is not made at all.
  if (affecting_commits_.load() != mark.affecting) return false;
  // First, with no write waiting for it, each value is made and compared
  // with the one stored, one at a time: only those that differ are kept.
  std::vector<std::pair<std::size_t, std::string>> changed;
  {
    std::shared_lock lock(resize_mutex_);
    TxnGuard txn;
    if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn.txn); rc != 0) return std::unexpected(mdb_text(rc));
    for (std::size_t i = 0; i < count; ++i) {
      std::string made = value(i);
      const std::string key = key_of(i);
      MDB_val k = val(key);
      MDB_val v{};
      const int rc = mdb_get(txn.txn, dbi_, &k, &v);
      if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
      if (rc == 0 && view(v) == made) continue;
      changed.emplace_back(i, std::move(made));
    }
  }
  // A view, not a string: a store may be closed at exit, after the
  // program's static strings are gone.
  constexpr std::string_view kMovedOn = "the store moved on";
  auto done = write_stamped(
      [&](Batch& batch) -> Result<bool> {
        // Every transaction since the mark is one of this handle's, and none
        // of them touched what the table was made of.
        const std::uint64_t id = mdb_txn_id(batch.txn_);
        if (affecting_commits_.load() != mark.affecting || id < mark.last_txn + 1 ||
            id - 1 - mark.last_txn != own_commits_.load() - mark.own) {
          return std::unexpected(std::string(kMovedOn));
        }
        for (const auto& [i, made] : changed) {
          if (auto put = batch.raw_put(key_of(i), made); !put) return std::unexpected(std::move(put.error()));
        }
        // What lies past the last value, from a longer table, goes, and so do
        // the keys noted as written since the last one.
        if (auto gone = batch.raw_remove_prefix(watched_->prefix, key_of(count)); !gone)
          return std::unexpected(std::move(gone.error()));
        if (!watched_->touched_prefix.empty()) {
          if (auto gone = batch.raw_remove_prefix(watched_->touched_prefix); !gone)
            return std::unexpected(std::move(gone.error()));
        }
        auto put = batch.raw_put(watched_->stamp_key, std::string_view(reinterpret_cast<const char*>(&id), sizeof id));
        if (!put) return std::unexpected(std::move(put.error()));
        return false;
      },
      false);
  if (!done && done.error() == kMovedOn) return false;
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

Store::Result<bool> Store::replace_derived(const Snapshot& snapshot,
                                           const std::vector<std::pair<std::string, std::string>>& entries) {
  if (!derived_) return false;
  // Tells an abort for a store that moved on from the other failures.
  // A view, not a string: a store may be closed at exit, after the
  // program's static strings are gone.
  constexpr std::string_view kMovedOn = "the store moved on";
  auto done = write_stamped([&](Batch& batch) -> Result<bool> {
    if (mdb_txn_id(batch.txn_) != snapshot.id + 1) return std::unexpected(std::string(kMovedOn));
    if (auto gone = batch.raw_remove_prefix(derived_->derived_prefix); !gone)
      return std::unexpected(std::move(gone.error()));
    for (const auto& [key, entry] : entries) {
      const auto derived = batch.derived_key(key);
      if (!derived) continue;
      if (auto put = batch.raw_put(*derived, entry); !put) return std::unexpected(std::move(put.error()));
    }
    return true;
  }, false);
  if (!done && done.error() == kMovedOn) return false;
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

Store::Result<Store::Snapshot> Store::read_with_derived(
    const std::function<void(std::span<const std::string_view>, std::span<const std::string_view>)>& read_derived,
    const std::function<void(std::span<const std::string_view>, std::span<const std::string_view>, const Snapshot&)>&
        read_records) {
  if (!derived_) return std::unexpected(std::string("the store keeps no derived table"));
  std::shared_lock lock(resize_mutex_);
  TxnGuard txn;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn.txn); rc != 0) {
    return std::unexpected(mdb_text(rc));
  }
  const std::string& prefix = derived_->prefix;
  Snapshot snapshot{mdb_txn_id(txn.txn), false};
  const auto pairs = [&](std::string_view under, std::vector<std::string_view>& keys,
                         std::vector<std::string_view>& values) -> Result<void> {
    MDB_cursor* raw = nullptr;
    if (int rc = mdb_cursor_open(txn.txn, dbi_, &raw); rc != 0) return std::unexpected(mdb_text(rc));
    std::unique_ptr<MDB_cursor, decltype(&mdb_cursor_close)> cursor(raw, &mdb_cursor_close);
    MDB_val k = val(under);
    MDB_val v{};
    int rc = mdb_cursor_get(raw, &k, &v, MDB_SET_RANGE);
    while (rc == 0 && view(k).starts_with(under)) {
      keys.push_back(view(k));
      values.push_back(view(v));
      rc = mdb_cursor_get(raw, &k, &v, MDB_NEXT);
    }
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
    return {};
  };
  {
    MDB_val k = val(derived_->stamp_key);
    MDB_val v{};
    const int rc = mdb_get(txn.txn, dbi_, &k, &v);
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(mdb_text(rc));
    std::uint64_t stamp = 0;
    if (rc == 0 && v.mv_size == sizeof stamp) {
      std::memcpy(&stamp, v.mv_data, sizeof stamp);
      snapshot.derived_current = stamp == snapshot.id;
    }
  }
  if (snapshot.derived_current) {
    std::vector<std::string_view> keys;
    std::vector<std::string_view> values;
    if (auto read = pairs(derived_->derived_prefix, keys, values); !read) return std::unexpected(read.error());
    read_derived(keys, values);
  }
  std::vector<std::string_view> keys;
  std::vector<std::string_view> values;
  if (auto read = pairs(prefix, keys, values); !read) return std::unexpected(read.error());
  read_records(keys, values, snapshot);
  return snapshot;
}

}  // namespace tvl_db
