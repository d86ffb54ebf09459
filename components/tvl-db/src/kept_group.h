#pragma once

// A group as the library cache keeps it parsed for the walks: every field
// of the record, its members' keys packed end to end in one block. The
// walks keep every group of the library parsed for as long as its text
// stays, and a member key as a string of its own (a key is longer than a
// string holds in place) in a list grown as it was read cost an
// allocation and some hundred bytes each: 11.8 MB of a library of 100,000
// snippets in 10,000 groups, where the packed keys take 5.6.
//
// The record's other fields are read as a `Group`'s are; the members only
// through `children`, whose keys are views valid while the group lives.
// The group is no `Group` to a caller (the base is private), so that no
// code reads its members through a `Group` that holds none: `whole()`
// gives the record as stored, `fields()` the record without its members
// for code that never reads them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tvl_models/group.h"

namespace tvl_db {

// Keys laid end to end in one block, after the offset at which each ends.
// Immutable once made.
class MemberKeys {
 public:
  MemberKeys() = default;
  explicit MemberKeys(std::span<const std::string> keys)
      : size_(static_cast<std::uint32_t>(keys.size())) {
    if (keys.empty()) return;
    std::size_t chars = 0;
    for (const auto& key : keys) chars += key.size();
    const std::size_t words =
        keys.size() + (chars + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t);
    block_ = std::make_unique_for_overwrite<std::uint32_t[]>(words);
    char* at = text();
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::memcpy(at + end, keys[i].data(), keys[i].size());
      end += static_cast<std::uint32_t>(keys[i].size());
      block_[i] = end;
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : block_[i - 1];
    return {text() + begin, block_[i] - begin};
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size_ - 1]; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterator() = default;
    iterator(const MemberKeys* keys, std::size_t at) : keys_(keys), at_(at) {}
    std::string_view operator*() const { return (*keys_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const MemberKeys* keys_ = nullptr;
    std::size_t at_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  char* text() const { return reinterpret_cast<char*>(block_.get() + size_); }
  std::unique_ptr<std::uint32_t[]> block_;  // `size_` ends, then the keys
  std::uint32_t size_ = 0;
};

class KeptGroup : private tvl_models::Group {
 public:
  explicit KeptGroup(tvl_models::Group group) : Group(std::move(group)), children(Group::children) {
    std::vector<std::string>().swap(Group::children);
  }

  static tvl_models::json::Result<KeptGroup> from_json(std::string_view text) {
    auto read = Group::from_json(text);
    if (!read) return std::unexpected(std::move(read.error()));
    return KeptGroup(std::move(*read));
  }

  using Group::boundary;
  using Group::cloud_shared_group_id;
  using Group::description;
  using Group::enable_need_trigger_key;
  using Group::expand_in;
  using Group::expand_when;
  using Group::is_leaf;
  using Group::key;
  using Group::prefix;
  using Group::super_key;
  using Group::sync_enabled;
  using Group::title;
  using Group::trigger_keys;

  // The member keys in display order.
  MemberKeys children;

  // The record without its members (`children` empty), for code that reads
  // every other field and never the members.
  const tvl_models::Group& fields() const { return *this; }
  // The record as stored, members and all.
  tvl_models::Group whole() const {
    tvl_models::Group group = fields();
    group.children.reserve(children.size());
    for (const std::string_view member : children) group.children.emplace_back(member);
    return group;
  }
};

}  // namespace tvl_db
