#pragma once

// The words of the clipboard history as its index files them, and the
// sets of item handles it keeps of each word and joins in a search.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvl_db {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
// The words of an item: its indexed text and its note together.
std::vector<std::string> words_of(std::string_view text, const std::optional<std::string>& note);

// The words of `text`, as views into `lower` (which receives the text
// lower-cased), in the order met and as often as met: the tokenizer without
// a string per word, for the bulk build, which drops repeats as it files
// them.
void tokenize_into(std::string_view text, std::string& lower, std::vector<std::string_view>& tokens);

// A set of handles from `from` on, one bit each.
class HandleBits {
 public:
  HandleBits(std::uint32_t from, std::uint32_t end) : from_(from), words_((std::max(from, end) - from + 63) / 64, 0) {}
  void set(std::uint32_t h) {
    if (h < from_) return;
    const std::size_t at = (h - from_) / 64;
    if (at >= words_.size()) words_.resize(at + 1, 0);
    words_[at] |= std::uint64_t{1} << ((h - from_) % 64);
  }
  bool test(std::uint32_t h) const {
    if (h < from_) return false;
    const std::size_t at = (h - from_) / 64;
    return at < words_.size() && ((words_[at] >> ((h - from_) % 64)) & 1U) != 0;
  }
  // Keeps only the handles also in `other`, which starts where this does;
  // false when none is left.
  bool intersect(const HandleBits& other) {
    bool any = false;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      words_[i] &= i < other.words_.size() ? other.words_[i] : 0;
      any = any || words_[i] != 0;
    }
    return any;
  }
  bool empty() const {
    return std::all_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w == 0; });
  }

 private:
  std::uint32_t from_;
  std::vector<std::uint64_t> words_;
};

// The handles of a word that more than one item holds, ascending, each
// kept as its distance from the one before in as few bytes as it takes
// (seven bits a byte, the high bit set on all but the last): a byte a
// handle for a word that many items hold, where a list of numbers took
// four.
class HandleList {
 public:
  // Adds `h`, which is above every handle in (or equal to the last, which
  // it then leaves as it is).
  void add(std::uint32_t h) {
    if (!bytes_.empty() && h == last_) return;
    std::uint32_t d = bytes_.empty() ? h : h - last_;
    while (d >= 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(d | 0x80));
      d >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(d));
    last_ = h;
  }
  template <typename Each>
  void for_each(const Each& each) const {
    std::uint32_t h = 0;
    const std::uint8_t* at = bytes_.data();
    const std::uint8_t* const end = at + bytes_.size();
    while (at != end) {
      std::uint32_t d = *at++;
      // Most distances of a word many items hold take one byte.
      if (d >= 0x80) {
        d &= 0x7F;
        unsigned shift = 7;
        std::uint32_t b = 0;
        do {
          b = *at++;
          d |= (b & 0x7F) << shift;
          shift += 7;
        } while (b >= 0x80);
      }
      h += d;
      each(h);
    }
  }
  // Adds every handle of `more`, whose first is above every handle in.
  void append(const HandleList& more) {
    if (more.bytes_.empty()) return;
    if (bytes_.empty()) {
      *this = more;
      return;
    }
    // Only the first distance changes: `more` counts it from nothing.
    std::size_t first_end = 0;
    while ((more.bytes_[first_end] & 0x80) != 0) ++first_end;
    std::uint32_t first = 0;
    for (std::size_t i = first_end + 1; i-- > 0;) first = (first << 7) | (more.bytes_[i] & 0x7F);
    add(first);
    bytes_.insert(bytes_.end(), more.bytes_.begin() + static_cast<std::ptrdiff_t>(first_end + 1), more.bytes_.end());
    last_ = more.last_;
  }
  std::uint32_t last() const { return last_; }
  // Gives back the room kept for more handles.
  void shrink() { bytes_.shrink_to_fit(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t last_ = 0;
};

}  // namespace tvl_db
