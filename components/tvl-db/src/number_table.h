#pragma once

// A set of numbers, each standing for a text kept elsewhere (an item's id,
// a word), found by that text: one flat array probed in turn from the
// text's hash, four bytes a number at most half full, where a hash map of
// strings took a node, a copy of the text and a bucket for each. The owner
// tells the table each number's text through `text_of` on every call, and
// keeps each text unchanged while its number is in the table.
//
// Not safe from several threads: its owner's lock guards it.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl_db {

class NumberTable {
 public:
  // The number whose text is `text`, if one is in.
  template <typename TextOf>
  std::optional<std::uint32_t> find(std::string_view text, const TextOf& text_of) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t at = home(text);; at = next(at)) {
      const std::uint32_t n = slots_[at];
      if (n == kEmpty) return std::nullopt;
      if (text_of(n) == text) return n;
    }
  }

  // Puts `n` in; no number with the same text may be in already.
  template <typename TextOf>
  void insert(std::uint32_t n, const TextOf& text_of) {
    if ((count_ + 1) * 2 > slots_.size()) grow(text_of);
    place(n, text_of(n));
    ++count_;
  }

  // Takes out the number whose text is `text`; false when none was in.
  template <typename TextOf>
  bool erase(std::string_view text, const TextOf& text_of) {
    if (slots_.empty()) return false;
    std::size_t hole = home(text);
    while (true) {
      const std::uint32_t n = slots_[hole];
      if (n == kEmpty) return false;
      if (text_of(n) == text) break;
      hole = next(hole);
    }
    slots_[hole] = kEmpty;
    --count_;
    // The numbers after the hole move back into it when their probe passed
    // it, so that every number stays reachable from its text's home.
    for (std::size_t at = next(hole); slots_[at] != kEmpty; at = next(at)) {
      const std::size_t wanted = home(text_of(slots_[at]));
      const bool passed_hole = hole <= at ? (wanted <= hole || wanted > at) : (wanted <= hole && wanted > at);
      if (!passed_hole) continue;
      slots_[hole] = std::exchange(slots_[at], kEmpty);
      hole = at;
    }
    return true;
  }

  void clear() {
    std::vector<std::uint32_t>().swap(slots_);
    count_ = 0;
  }
  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  std::size_t home(std::string_view text) const { return std::hash<std::string_view>{}(text) & (slots_.size() - 1); }
  std::size_t next(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }

  void place(std::uint32_t n, std::string_view text) {
    std::size_t at = home(text);
    while (slots_[at] != kEmpty) at = next(at);
    slots_[at] = n;
  }

  template <typename TextOf>
  void grow(const TextOf& text_of) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(16, std::bit_ceil((count_ + 1) * 2)), kEmpty);
    old.swap(slots_);
    for (const std::uint32_t n : old) {
      if (n != kEmpty) place(n, text_of(n));
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace tvl_db
