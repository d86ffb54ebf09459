#pragma once

// Keys copied once into large blocks and handed out as views that stay
// valid as long as the arena does: a string of its own for every key of a
// large library's tables was an allocation and some sixty bytes more for
// each record. Nothing is freed one key at a time; the owner counts what
// it no longer uses and copies the live keys into a new arena when that
// grows large.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tvl_db {

class KeyArena {
 public:
  KeyArena() = default;
  // One whose keys go into blocks of `block` bytes: each of several made
  // side by side and then adopted by one arena leaves the end of its last
  // block unused.
  explicit KeyArena(std::size_t block) : block_(block) {}

  std::string_view intern(std::string_view key) {
    if (key.empty()) return {};
    if (key.size() > block_ / 8) {
      // A long key gets a block of its own rather than waste the rest of one.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(key.size()));
      std::memcpy(blocks_.back().get(), key.data(), key.size());
      used_ += key.size();
      return {blocks_.back().get(), key.size()};
    }
    if (key.size() > left_) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_));
      at_ = blocks_.back().get();
      left_ = block_;
    }
    char* const place = at_;
    std::memcpy(place, key.data(), key.size());
    at_ += key.size();
    left_ -= key.size();
    used_ += key.size();
    return {place, key.size()};
  }

  // Takes over every key `other` handed out, which stay where they are.
  void adopt(KeyArena&& other) {
    blocks_.reserve(blocks_.size() + other.blocks_.size());
    for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
    used_ += other.used_;
    unused_ += other.unused_;
    other = KeyArena();
  }

  // Notes that a key handed out is no longer used.
  void forget(std::string_view key) { unused_ += key.size(); }
  // Whether the keys no longer used are the most of what it holds.
  bool mostly_unused() const { return unused_ > kBlock && unused_ > used_ / 2; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::size_t block_ = kBlock;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t used_ = 0;
  std::size_t unused_ = 0;
};

}  // namespace tvl_db
