#pragma once

// A lookup over one trigger-list snapshot that finds, for a typed text, the
// few entries whose abbreviation it may end with, so that a key event costs
// the same whatever the size of the library: one pass over the text's last
// bytes (as many as the longest abbreviation has) and, for each length an
// abbreviation has, a probe of a small bit filter; the tables themselves are
// read only for the lengths the filter lets through.
//
// Immutable once built and safe to share between threads. Building costs
// one pass over the list (lower-casing every abbreviation); the index keeps
// its snapshot alive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tvl_trigger/matching.h"

namespace tvl_trigger {

class TriggerIndex {
 public:
  // An empty index over an empty list.
  TriggerIndex();
  // `list` may be null, which reads as an empty list.
  explicit TriggerIndex(TriggerList list);

  TriggerIndex(const TriggerIndex&) = delete;
  TriggerIndex& operator=(const TriggerIndex&) = delete;

  // The snapshot this index was built from (never null).
  const TriggerList& list() const { return list_; }

  // Appends to `out`, in list order and without repeats, the positions of
  // the entries that `matching::match_trigger` may accept for `text` under
  // `settings`: every entry it accepts is among them, and mostly only those.
  // `out` is cleared first.
  void candidates(const matching::CandidateText& text, const matching::MatchSettings& settings,
                  std::vector<std::uint32_t>& out) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  // Abbreviation form → positions of the entries that have it.
  using Table =
      std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>;

  // Which comparisons may apply to an entry: fixed by its `abbrMatch`, or
  // left to the `adaptiveCase` setting.
  enum class CaseClass : std::uint8_t { Sensitive, Insensitive, FromSettings };

  // A table with the key lengths it holds (`has_length[n]`: some key has
  // n bytes).
  struct SuffixTable {
    Table table;
    std::vector<bool> has_length;
    void add(std::string key, std::uint32_t position);
  };

  // Whether some key of either suffix table may have the hashes `whole`
  // and `block` (of the key, of its last bytes): no when a bit is clear.
  // Sized with the list, so that a text that ends with no abbreviation
  // almost never reaches the tables, whose size would make each probe a
  // cache miss; a key's bits lie in one block of a cache line, chosen by
  // its last bytes, so that the suffixes of one text share a few lines.
  struct Filter {
    struct alignas(64) Block {
      std::uint64_t words[8];
    };
    std::vector<Block> blocks;
    void size_for(std::size_t keys);
    void add(std::uint64_t whole, std::uint64_t block);
    bool may_contain(std::uint64_t whole, std::uint64_t block) const;
  };

  // `AsciiLower` reads each byte of the text A to Z folded: what the full
  // lower-case form of an ASCII text is. (Not `None`: X11 headers define
  // that name as a macro.)
  enum class Fold : std::uint8_t { AsTyped, AsciiLower };

  bool applies(std::uint32_t position, bool insensitive, const matching::MatchSettings& settings) const;
  void add_suffix_hits(const SuffixTable& table, std::string_view text, Fold fold,
                       bool insensitive, const matching::MatchSettings& settings,
                       std::vector<std::uint32_t>& out) const;
  void add_hits(const Table& table, std::string_view key, bool insensitive,
                const matching::MatchSettings& settings, std::vector<std::uint32_t>& out) const;

  TriggerList list_;
  std::vector<CaseClass> case_classes_;
  SuffixTable exact_;    // the abbreviation as stored
  SuffixTable lower_;    // its full Unicode lower-case form
  Filter filter_;        // the keys of both
  Table ascii_folded_;   // A to Z folded, for whole-text matching without case
};

}  // namespace tvl_trigger
