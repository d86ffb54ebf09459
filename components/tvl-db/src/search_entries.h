#pragma once

// What a search view made without the files' contents reads its records'
// texts in where it can (search_view.cpp): the trigger list's entries,
// which hold a snippet's description and each expandable file's key, name
// and abbreviation, found by their snippet; and the blocks its records
// over them lie in, each holding the list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "search_view.h"

namespace tvl_db {

// The runs of entries of a trigger list by their snippet's key, for the
// records made over them. The list holds each snippet's entries one after
// another, in the order of its files, and its snippets in the order the
// views walk the tree: the next snippet's entries are looked for where the
// last one's ended, and only where they are not there, in an index of the
// list's runs made at the first such miss.
class EntriesOfSnippets {
 public:
  explicit EntriesOfSnippets(const std::vector<TriggerEntry>& list) : list_(list) {}

  // The first of `files` entries of the snippet `key` one after another;
  // none where the list holds no such run.
  const TriggerEntry* find(std::string_view key, std::size_t files) {
    if (runs_at(next_, key, files)) return taken(next_, files);
    if (!indexed_) index();
    const std::uint64_t wanted = hash(key);
    for (auto at = std::ranges::lower_bound(by_hash_, std::pair<std::uint64_t, std::size_t>{wanted, 0});
         at != by_hash_.end() && at->first == wanted; ++at) {
      if (runs_at(at->second, key, files)) return taken(at->second, files);
    }
    return nullptr;
  }

 private:
  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  bool runs_at(std::size_t at, std::string_view key, std::size_t files) const {
    if (files > list_.size() || at > list_.size() - files) return false;
    for (std::size_t j = 0; j < files; ++j) {
      if (list_[at + j].snippet_key() != key) return false;
    }
    return true;
  }
  const TriggerEntry* taken(std::size_t at, std::size_t files) {
    next_ = at + files;
    return &list_[at];
  }
  void index() {
    indexed_ = true;
    for (std::size_t i = 0; i < list_.size(); ++i) {
      const std::string_view key = list_[i].snippet_key();
      if (i == 0 || key != list_[i - 1].snippet_key()) by_hash_.emplace_back(hash(key), i);
    }
    std::ranges::sort(by_hash_);
  }

  const std::vector<TriggerEntry>& list_;
  std::size_t next_ = 0;
  bool indexed_ = false;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_hash_;  // the first entry of each run
};

// The records one view makes over the entries of its trigger list, laid
// one after another in blocks that each hold the list. A record is handed
// out as a share of its block: while it lives, so do the block and the
// list, and it needs neither a count nor an allocation of its own (it
// takes 40 bytes, where one allocated alone with a hold on the list took
// 96). The blocks grow from a few records to a window's worth, so that the
// few records made after an edit take little.
class RecordsOverEntries {
 public:
  explicit RecordsOverEntries(TriggerList list) : list_(std::move(list)) {}

  // The record `packed` over `over` (`SearchRecord::same_texts_as`).
  std::shared_ptr<const SearchRecord> add(const SearchRecord& packed, const TriggerEntry* over) {
    if (!block_ || block_->used == block_->room) {
      block_ = std::make_shared<Block>(list_, room_);
      room_ = std::min(2 * room_, kMostRoom);
    }
    SearchRecord* record = std::construct_at(block_->records + block_->used, packed, over);
    ++block_->used;
    return std::shared_ptr<const SearchRecord>(block_, record);
  }

 private:
  static constexpr std::size_t kFirstRoom = 16;
  static constexpr std::size_t kMostRoom = 4'096;
  struct Block {
    Block(TriggerList held, std::size_t size)
        : list(std::move(held)), room(size), records(std::allocator<SearchRecord>().allocate(size)) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
      std::destroy_n(records, used);
      std::allocator<SearchRecord>().deallocate(records, room);
    }
    TriggerList list;  // the entries' texts lie in it
    std::size_t room;
    std::size_t used = 0;
    SearchRecord* records;
  };

  TriggerList list_;
  std::shared_ptr<Block> block_;
  std::size_t room_ = kFirstRoom;
};

}  // namespace tvl_db
