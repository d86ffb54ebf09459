#pragma once

// A lossy set of the three-byte sequences of some texts, for the library
// search to pass over a snippet that cannot hold a needle without testing
// its fields: when one trigram of the needle is missing, so is the needle.
// It never says a needle is there; a snippet it lets through is tested
// field by field as before. Immutable once filled; safe to read from any
// thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvl_db {

// The hashed trigrams a text must contain (none for a text of fewer than
// three bytes, which any text may contain).
class TrigramNeedle {
 public:
  explicit TrigramNeedle(std::string_view needle);
  bool empty() const { return hashes_.empty(); }

 private:
  friend class TrigramSignature;
  std::vector<std::uint32_t> hashes_;
};

class TrigramSignature {
 public:
  // Room for the trigrams of `bytes` bytes of text.
  explicit TrigramSignature(std::size_t bytes = 0);

  // Adds the trigrams of `text`; none across two texts added apart.
  void add(std::string_view text);

  // False when `needle` is in none of the texts added.
  bool may_contain(const TrigramNeedle& needle) const;

 private:
  std::vector<std::uint64_t> bits_;
  unsigned shift_ = 32;  // a hash's top bits pick its bit
};

// `text` with ASCII letters in lower case and the few other characters that
// the regular expression engine folds to an ASCII letter (the dotted and
// dotless capital i, the long s and the Kelvin sign) replaced by it; any
// other byte stays. A text that holds a valid UTF-8 needle holds its fold;
// a text a pattern matches holds the pattern's required literals, which
// the engine gives in lower case.
std::string fold_for_filter(std::string_view text);

}  // namespace tvl_db
