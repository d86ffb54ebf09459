#pragma once

// A lookup over one trigger-list snapshot that finds, for a typed text, the
// few entries whose abbreviation it may end with, so that a key event costs
// a handful of hash lookups instead of a pass over every entry.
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

  // A table with the distinct key lengths it holds, shortest first.
  struct SuffixTable {
    Table table;
    std::vector<std::size_t> lengths;
    void add(std::string key, std::uint32_t position);
    void finish();
  };

  bool applies(std::uint32_t position, bool insensitive, const matching::MatchSettings& settings) const;
  void add_suffix_hits(const SuffixTable& table, std::string_view text, bool insensitive,
                       const matching::MatchSettings& settings,
                       std::vector<std::uint32_t>& out) const;
  void add_hits(const Table& table, std::string_view key, bool insensitive,
                const matching::MatchSettings& settings, std::vector<std::uint32_t>& out) const;

  TriggerList list_;
  std::vector<CaseClass> case_classes_;
  SuffixTable exact_;    // the abbreviation as stored
  SuffixTable lower_;    // its full Unicode lower-case form
  Table ascii_folded_;   // A to Z folded, for whole-text matching without case
};

}  // namespace tvl_trigger
