#pragma once

// Lossy sets of the three-byte sequences of some texts, for the library
// search to pass over a snippet, or a field of one, that cannot hold a
// needle without testing it: when one trigram of the needle is missing, so
// is the needle. They never say a needle is there; what they let through
// is tested as before. Immutable once filled; safe to read from any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tvl_db {

// Where the items of one record end in a block of records laid end to
// end, as the block's list of starts keeps it: in four bytes, where a
// `size_t` took eight (0.8 MiB a list at 100,000 snippets). A block of
// more items than that counts is refused, as a vector too large is.
inline std::uint32_t block_start(std::size_t items) {
  if (items > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a search block of over 4 Gi items");
  }
  return static_cast<std::uint32_t>(items);
}

// The hashed trigrams a text must contain (none for a text of fewer than
// three bytes, which any text may contain), in the order they are tested.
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
  friend class TrigramField;
  std::vector<std::uint32_t> hashes_;
};

// The signature of one field, as read from a `FieldSignatures`.
class TrigramField {
 public:
  TrigramField(const std::uint64_t* bits, std::size_t words) : bits_(bits), words_(words) {}
  // False when `needle` is not in the field.
  bool may_contain(const TrigramNeedle& needle) const;

 private:
  const std::uint64_t* bits_;
  std::size_t words_;  // a power of two, or none for a field without trigrams
};

// A signature of each of a snippet's fields, in the order given, in one
// block of words. A needle a snippet holds in one field alone has all its
// trigrams in that field's signature, where the snippet's one signature of
// all its fields also lets it through with some of them in one field and
// the rest in another, and cannot tell which fields to test.
class FieldSignatures {
 public:
  FieldSignatures() = default;
  // Room for the signatures of fields of `sizes` bytes, in one allocation:
  // they are kept for as long as the snippet, and growing them field by
  // field left freed blocks all over the heap.
  explicit FieldSignatures(std::span<const std::size_t> sizes);
  // Adds the trigrams of `text` to the signature of field `field`; `text`
  // is no longer than the field's size.
  void fill(std::size_t field, std::string_view text);
  std::size_t fields() const { return Layout(bits_.data()).count; }
  // The words, to be copied elsewhere and read there with `each_field_of`.
  std::span<const std::uint64_t> words() const { return bits_; }

  // Calls `each(i, field)` for each field's signature, in the order of `sizes`.
  template <class Each>
  void each_field(Each each) const {
    each_field_of(bits_.data(), each);
  }
  // How many fields a copy of the `words` of one holds.
  static std::size_t count_of(const std::uint64_t* bits) { return Layout(bits).count; }
  // As `each_field`, for a copy of the `words` of one.
  template <class Each>
  static void each_field_of(const std::uint64_t* bits, Each each) {
    const Layout layout(bits);
    const std::uint64_t* words = layout.words;
    for (std::size_t i = 0; i < layout.count; ++i) {
      const std::size_t n = layout.words_of(i);
      each(i, TrigramField(words, n));
      words += n;
    }
  }

 private:
  // A byte per field (0 for no words, else one more than the power of two
  // of its words), then each field's words: one allocation per snippet.
  // The bytes of at most `kFieldsInOneWord` fields (a snippet of one file
  // or two, nearly every one) lie in the low bytes of the first word, and
  // their count in its top byte; those of more fields follow a first word
  // of their count (its top byte 0), eight to a word. One word a snippet
  // where a count of its own took two (0.8 MiB at 100,000 snippets).
  static constexpr std::size_t kFieldsInOneWord = 7;
  static constexpr unsigned kCountShift = 56;
  struct Layout {
    explicit Layout(const std::uint64_t* bits)
        : count(bits[0] >> kCountShift != 0 ? bits[0] >> kCountShift : bits[0]),
          orders(bits[0] >> kCountShift != 0 ? bits : bits + 1),
          words(bits[0] >> kCountShift != 0 ? bits + 1 : bits + 1 + (count + 7) / 8) {}
    std::size_t words_of(std::size_t i) const {
      const auto order = static_cast<unsigned>((orders[i / 8] >> (8 * (i % 8))) & 0xFF);
      return order == 0 ? 0 : std::size_t{1} << (order - 1);
    }
    std::size_t count;
    const std::uint64_t* orders;
    const std::uint64_t* words;
  };
  std::vector<std::uint64_t> bits_{0};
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
  std::size_t words() const { return bits_.size(); }

  // As `TrigramSignature::may_contain`, for the signature at `place`.
  bool may_contain(std::size_t place, const TrigramNeedle& needle) const;
  // The word that `may_contain` reads first for `needle` at `place`, for
  // the caller to ask for ahead of the test (the block is far larger than
  // the cache, and a test reads one word or two of each signature); null
  // when there is none. The caller prefetches it in its own loop: a
  // function whose only effect is a prefetch looks to the compiler as if it
  // did nothing, and where it sees the body (the release build puts this
  // file in the searches' translation unit) it drops the call and the
  // prefetch with it.
  const std::uint64_t* word_ahead(std::size_t place, const TrigramNeedle& needle) const {
    if (needle.hashes_.empty() || place + 1 >= starts_.size()) return nullptr;
    const std::size_t from = starts_[place];
    const std::size_t words = starts_[place + 1] - from;
    const unsigned shift = 32 - static_cast<unsigned>(std::countr_zero(words * 64));
    return bits_.data() + from + (needle.hashes_.front() >> shift) / 64;
  }
  // Puts the trigrams of `needle` that the fewest of a sample of these
  // signatures hold first. A test stops at the first trigram missing, and
  // most of a needle's trigrams may be in nearly every snippet (a word
  // every description holds): tested first, they cost a read of each
  // snippet's signature for nothing, several cache lines apart.
  void rarest_first(TrigramNeedle& needle) const;

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> starts_{0};  // where each signature's words begin, and the end
};

// `text` with ASCII letters in lower case and the few other characters that
// the regular expression engine folds to an ASCII letter (the dotted and
// dotless capital i, the long s and the Kelvin sign) replaced by it; any
// other byte stays. A text that holds a valid UTF-8 needle holds its fold;
// a text a pattern matches holds the pattern's required literals, which
// the engine gives in lower case.
std::string fold_for_filter(std::string_view text);

}  // namespace tvl_db
