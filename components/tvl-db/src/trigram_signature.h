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
  // The trigrams each of `texts` contains: a text that holds any one of
  // them holds these.
  static TrigramNeedle common_to(const std::vector<std::string>& texts);
  bool empty() const { return hashes_.empty(); }

 private:
  friend class TrigramSignature;
  friend class TrigramSignatures;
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
  // The 64-bit words the signature takes.
  std::size_t words() const { return bits_.size(); }

 private:
  friend class TrigramSignatures;
  std::vector<std::uint64_t> bits_;
  unsigned shift_ = 32;  // a hash's top bits pick its bit
};

// Signatures copied one after another into one block and tested by place.
// A search tests every snippet's signature in turn: read from one block in
// order, they stream through the cache, where one allocation per snippet
// costs a miss or more each once the library outgrows the cache. Immutable
// once filled; safe to read from any thread.
class TrigramSignatures {
 public:
  // Room for `signatures` signatures of `words` words in all.
  void reserve(std::size_t signatures, std::size_t words) {
    starts_.reserve(signatures + 1);
    bits_.reserve(words);
  }
  void push_back(const TrigramSignature& signature);
  // Appends the signatures of `other` from place `first` up to `last`.
  void append(const TrigramSignatures& other, std::size_t first, std::size_t last);
  std::size_t size() const { return starts_.size() - 1; }

  // As `TrigramSignature::may_contain`, for the signature at `place`.
  bool may_contain(std::size_t place, const TrigramNeedle& needle) const;

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::size_t> starts_{0};  // where each signature's words begin, and the end
};

// `text` with ASCII letters in lower case and the few other characters that
// the regular expression engine folds to an ASCII letter (the dotted and
// dotless capital i, the long s and the Kelvin sign) replaced by it; any
// other byte stays. A text that holds a valid UTF-8 needle holds its fold;
// a text a pattern matches holds the pattern's required literals, which
// the engine gives in lower case.
std::string fold_for_filter(std::string_view text);

}  // namespace tvl_db
