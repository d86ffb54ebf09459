#pragma once

// Rows found by key, for the library cache's hundreds of thousands of
// records: the rows lie side by side in blocks that never move, in the
// order they were added (a scan of the store adds them in its key order),
// and an index of 8-byte slots finds them, each slot holding a row's number
// and 32 bits of its key's hash. A node-based map cost each record an
// allocation, a link and a stored hash beside a bucket, and a look-up
// followed three pointers before it reached the key; here a look-up reads
// one slot (and seldom more than its neighbours in the same cache line),
// then the row and its key, and a scan's rows are written one after
// another.
// A row stays where it is until it is erased; its place may then be given
// to a row added later. The keys are the caller's (an arena): a row holds a
// view of its key, which must stay valid while the row does.
// Not safe from several threads: the caller's lock guards it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_utils/hash_slots.h"

namespace tvl_db {

template <class V>
class RecordTable {
 public:
  struct Row {
    std::string_view key;  // no data while the row is free
    V value{};
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Room in the index for `count` rows without growing it.
  void reserve(std::size_t count) {
    const std::size_t wanted = slots_for(count);
    if (wanted > slots_.size()) reindex(wanted);
  }
  // An index no larger than the rows held need, after a `reserve` by a
  // count that may have been too high: the same size as one grown row by
  // row to hold them. One larger by less than an eighth is left as it is:
  // a first scan reserves for every record of the store, a few more than
  // the library's rows, and made its whole index again on one thread
  // (some 6 ms at 100,000 snippets) to give back a few hundred slots.
  void fit() {
    const std::size_t wanted = slots_for(size_);
    if (wanted + wanted / 8 < slots_.size()) reindex(wanted);
  }

  // What the look-ups of `key` start from. Every table hashes a key alike,
  // so that a caller looking one key up in several tables hashes it once.
  static std::uint32_t hash_of(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }

  // The row under `key`, none when there is none; `hash` is `hash_of(key)`.
  Row* find(std::string_view key) { return slots_.empty() ? nullptr : find(key, hash_of(key)); }
  const Row* find(std::string_view key) const { return const_cast<RecordTable*>(this)->find(key); }
  Row* find(std::string_view key, std::uint32_t hash) {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = home(hash); slots_[at] != 0; at = next(at)) {
      if (hash_in(slots_[at]) != hash) continue;
      Row& row = row_at(row_in(slots_[at]));
      if (row.key == key) return &row;
    }
    return nullptr;
  }

  // Asks for the slot a look-up of `key` starts at, so that a caller with
  // several keys to look up waits on memory once for all of them.
  void prefetch(std::string_view key) const {
    if (!slots_.empty()) prefetch_hashed(hash_of(key));
  }
  void prefetch_hashed(std::uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(hash)]);
  }
  // The next stages of a look-up asked for ahead, each once the one
  // before has arrived: the row a key of hash `hash` may be in (its slot
  // asked for by `prefetch_hashed`), then that row's key.
  void prefetch_row(std::uint32_t hash) const {
    if (const Row* row = first_of(hash)) __builtin_prefetch(row);
  }
  void prefetch_key(std::uint32_t hash) const {
    if (const Row* row = first_of(hash)) __builtin_prefetch(row->key.data());
  }

  // Adds a row under `key`, which must not have one: `intern(key)` gives
  // the view the row keeps.
  template <class Intern>
  Row& add(std::string_view key, Intern&& intern) {
    return add_hashed(key, hash_of(key), intern);
  }

  // `add` for a run of keys new to the table that nothing looks up, erases
  // or adds otherwise until `place_added`: the row is made at once, its
  // slot in the index asked for then and filled in a few adds later, so
  // that the adds of a large table's keys, whose slots lie anywhere in its
  // index, do not wait on memory one by one.
  template <class Intern>
  Row& add_unplaced(std::string_view key, Intern&& intern) {
    return add_unplaced(key, hash_of(key), intern);
  }
  // The same where `hash` is `hash_of(key)`, worked out by the caller.
  template <class Intern>
  Row& add_unplaced(std::string_view key, std::uint32_t hash, Intern&& intern) {
    auto [row, number] = make_row(key, intern);
    unplaced_[unplaced_count_++] = slot_of(hash, number);
    __builtin_prefetch(&slots_[home(hash)], 1);
    if (unplaced_count_ == kUnplaced) place_added();
    return row;
  }
  // Fills in the slots of the rows `add_unplaced` added.
  void place_added() {
    for (std::size_t i = 0; i < unplaced_count_; ++i) place(unplaced_[i]);
    unplaced_count_ = 0;
  }

  // The row under `key`, added by `add` when there is none; and whether it
  // was added.
  template <class Intern>
  std::pair<Row*, bool> find_or_add(std::string_view key, Intern&& intern) {
    return find_or_add(key, hash_of(key), intern);
  }
  template <class Intern>
  std::pair<Row*, bool> find_or_add(std::string_view key, std::uint32_t hash, Intern&& intern) {
    if (Row* row = find(key, hash)) return {row, false};
    return {&add_hashed(key, hash, intern), true};
  }

  // Erases the row under `key`, if any; its value is reset at once.
  void erase(std::string_view key) {
    if (slots_.empty()) return;
    const std::uint32_t hash = hash_of(key);
    for (std::size_t at = home(hash); slots_[at] != 0; at = next(at)) {
      if (hash_in(slots_[at]) != hash) continue;
      const std::uint32_t number = row_in(slots_[at]);
      Row& row = row_at(number);
      if (row.key != key) continue;
      row = Row{};
      free_.push_back(number);
      --size_;
      close_gap(at);
      return;
    }
  }

  // `f(row)` for every row in use, in the order of their places (a row
  // erased meanwhile is not visited after it; one added may or may not be).
  template <class F>
  void each(F&& f) {
    const std::size_t count = used_;
    for (std::size_t number = 0; number < count; ++number) {
      Row& row = row_at(static_cast<std::uint32_t>(number));
      if (row.key.data() != nullptr) f(row);
    }
  }

  // Gives every row the view `intern(key)` of its key, the same text held
  // elsewhere: the index stays as it is.
  template <class Intern>
  void move_keys(Intern&& intern) {
    each([&](Row& row) { row.key = keep(intern(row.key), row.key.size()); });
  }

 private:
  static constexpr std::size_t kBlockRows = 1024;
  static constexpr std::size_t kFirstSlots = 16;

  static std::uint32_t hash_in(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
  // Slot 0 is empty: a row's number is stored one up.
  static std::uint32_t row_in(std::uint64_t slot) { return static_cast<std::uint32_t>(slot) - 1; }
  static std::uint64_t slot_of(std::uint32_t hash, std::uint32_t number) {
    return (static_cast<std::uint64_t>(hash) << 32) | (static_cast<std::uint64_t>(number) + 1);
  }
  // The empty key of a row in use: a view with data, unlike a free row's.
  static std::string_view keep(std::string_view interned, std::size_t size) {
    return size == 0 ? std::string_view("", 0) : interned;
  }

  // At most three rows in four slots: a probe then seldom leaves the
  // cache line it starts in, while an index kept half empty cost a large
  // library megabytes more.
  static bool fits(std::size_t rows, std::size_t slots) { return rows * 4 <= slots * 3; }
  // Reserved or fitted, two rows in three slots, so that the adds after a
  // scan (a few new records) do not double the index at once. Not rounded
  // up to a power of two, which left the table of 100,000 snippets' places
  // 38 % full (262,144 slots, 2.1 MB, where 150,000 serve).
  static std::size_t slots_for(std::size_t rows) { return std::max(kFirstSlots, rows + rows / 2); }

  // The slot a look-up of `hash` starts at, and the next in its probe: the
  // index is no power of two, so the hash is scaled to it, not masked.
  std::size_t home(std::uint32_t hash) const { return orvane_utils::home_slot(hash, slots_.size()); }
  std::size_t next(std::size_t at) const { return orvane_utils::next_slot(at, slots_.size()); }
  // The first row whose slot holds `hash`, if any: the one a look-up
  // nearly always ends at.
  const Row* first_of(std::uint32_t hash) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = home(hash); slots_[at] != 0; at = next(at)) {
      if (hash_in(slots_[at]) == hash) return &const_cast<RecordTable*>(this)->row_at(row_in(slots_[at]));
    }
    return nullptr;
  }
  Row& row_at(std::uint32_t number) { return blocks_[number / kBlockRows][number % kBlockRows]; }

  template <class Intern>
  Row& add_hashed(std::string_view key, std::uint32_t hash, Intern& intern) {
    auto [row, number] = make_row(key, intern);
    place(slot_of(hash, number));
    return row;
  }

  // A row for `key` and its number, counted in `size_` but not placed in
  // the index, which has room for it.
  template <class Intern>
  std::pair<Row&, std::uint32_t> make_row(std::string_view key, Intern& intern) {
    if (!fits(size_ + 1, slots_.size())) reindex(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    std::uint32_t number = 0;
    if (!free_.empty()) {
      number = free_.back();
      free_.pop_back();
    } else {
      if (used_ == blocks_.size() * kBlockRows) blocks_.push_back(std::make_unique<Row[]>(kBlockRows));
      number = static_cast<std::uint32_t>(used_++);
    }
    Row& row = row_at(number);
    row.key = keep(intern(key), key.size());
    ++size_;
    return {row, number};
  }

  void place(std::uint64_t slot) {
    std::size_t at = home(hash_in(slot));
    while (slots_[at] != 0) at = next(at);
    slots_[at] = slot;
  }

  void reindex(std::size_t count) {
    std::vector<std::uint64_t> old(count, 0);
    old.swap(slots_);
    for (const std::uint64_t slot : old) {
      if (slot != 0) place(slot);
    }
  }

  // Empties the slot at `gap`, moving back the slots after it that their
  // probe would no longer reach across an empty one.
  void close_gap(std::size_t gap) {
    for (std::size_t at = next(gap); slots_[at] != 0; at = next(at)) {
      const std::size_t from = home(hash_in(slots_[at]));
      // Whether `from` lies cyclically in (gap, at]: then the slot stays.
      const bool stays = gap <= at ? (gap < from && from <= at) : (gap < from || from <= at);
      if (stays) continue;
      slots_[gap] = slots_[at];
      gap = at;
    }
    slots_[gap] = 0;
  }

  std::vector<std::unique_ptr<Row[]>> blocks_;
  std::size_t used_ = 0;  // rows ever placed in the blocks
  std::vector<std::uint32_t> free_;
  std::size_t size_ = 0;
  std::vector<std::uint64_t> slots_;
  // The slots of rows added by `add_unplaced`, asked for, to be placed.
  static constexpr std::size_t kUnplaced = 16;
  std::array<std::uint64_t, kUnplaced> unplaced_{};
  std::size_t unplaced_count_ = 0;
};

}  // namespace tvl_db
