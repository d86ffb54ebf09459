#pragma once

// A lookup over one trigger-list snapshot that finds, for a typed text, the
// few entries whose abbreviation it may end with, so that a key event costs
// the same whatever the size of the library: one pass over the text's last
// bytes (as many as the longest abbreviation has) and, for each length an
// abbreviation has, a probe of a small bit filter; the tables themselves are
// read only for the lengths the filter lets through.
//
// Immutable once built and safe to share between threads. Building costs
// one pass over the list and a handful of allocations whatever its size:
// the abbreviations are read where the entries keep them, only the
// lower-case forms that differ from them are copied (into one block), and
// each table is a few flat arrays. The index keeps its snapshot alive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "tvl_trigger/matching.h"

namespace tvl_trigger {

class TriggerIndex {
 public:
  // An empty index over an empty list.
  TriggerIndex();
  // `list` may be null, which reads as an empty list. Throws
  // std::length_error for a list of 2^32 entries or more.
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
  // `AsciiLower` reads each byte of the text A to Z folded: what the full
  // lower-case form of an ASCII text is. (Not `None`: X11 headers define
  // that name as a macro.)
  enum class Fold : std::uint8_t { AsTyped, AsciiLower };

  // Abbreviation forms → positions of the entries that have them, in list
  // order: open addressing over the forms, each slot naming one form, whose
  // positions are a run of one array shared by all forms. A form's text is
  // a view into an entry's block or into the index's own block of forms.
  class Table {
   public:
    // Filled in three steps while the list is read once: `reserve` for the
    // most keys it will be given, `add` for each key of an entry in list
    // order, `seal` once the block of forms has all its texts.
    void reserve(std::size_t most);
    // Adds the entry at `position` under the key whose suffix hash is `hash`
    // and whose `size` bytes are at `chars`, or, when that is null, at
    // `offset` in `forms`, the block of forms as it stands (it may grow).
    void add(std::uint64_t hash, const char* chars, std::uint32_t offset, std::uint32_t size,
             std::uint32_t position, std::string_view forms);
    // `forms` must not change from here on.
    void seal(std::string_view forms);
    // Asks for the slot where a key with suffix hash `hash` begins its
    // probe, for an `add` soon after.
    void prefetch(std::uint64_t hash) const;
    bool empty() const { return key_count() == 0; }
    std::size_t key_count() const { return keys_.empty() ? 0 : keys_.size() - 1; }
    // The longest key's size, and whether some key has `size` bytes
    // (`size` at most `longest()`).
    std::size_t longest() const { return has_length_.empty() ? 0 : has_length_.size() - 1; }
    bool has_length(std::size_t size) const { return has_length_[size]; }
    // The positions of the key that `text`, read as `fold` says, is, where
    // `hash` is the suffix hash of `text` so read; empty when it is none.
    std::span<const std::uint32_t> find(std::uint64_t hash, std::string_view text, Fold fold) const;

   private:
    struct Key {
      const char* chars;    // until sealed, null for a form: `first` is then its offset
      std::uint32_t size;
      std::uint32_t first;  // its positions: from here to the next key's first
    };
    std::string_view text_of(const Key& key, std::string_view forms) const;
    struct Slot {
      std::uint32_t tag = 0;  // the mixed hash's high half
      std::uint32_t key = 0;  // 1 + the index of its key; 0 when empty
    };
    std::vector<Slot> slots_;  // at most two thirds full
    std::vector<Key> keys_;    // then one past the last, for where its positions end
    std::vector<std::uint32_t> positions_;
    std::vector<bool> has_length_;
    std::vector<std::uint32_t> key_of_;  // until sealed: the key of each position added
  };

  // Which comparisons may apply to an entry: fixed by its `abbrMatch`, or
  // left to the `adaptiveCase` setting.
  enum class CaseClass : std::uint8_t { Sensitive, Insensitive, FromSettings };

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

  bool applies(std::uint32_t position, bool insensitive, const matching::MatchSettings& settings) const;
  void add_suffix_hits(const Table& table, std::string_view text, Fold fold, bool insensitive,
                       const matching::MatchSettings& settings, std::vector<std::uint32_t>& out) const;
  void add_hits(const Table& table, std::uint64_t hash, std::string_view text, Fold fold, bool insensitive,
                const matching::MatchSettings& settings, std::vector<std::uint32_t>& out) const;

  TriggerList list_;
  std::vector<CaseClass> case_classes_;
  // The lower-case and folded forms that differ from the abbreviations,
  // one after the other; the tables' keys point into it.
  std::string forms_;
  Table exact_;         // the abbreviation as stored
  Table lower_;         // its full Unicode lower-case form; empty when `lower_is_exact_`
  // Every entry's mode follows the setting and every abbreviation is its
  // own lower-case form: `exact_` serves for both, half the memory.
  bool lower_is_exact_ = false;
  const Table& lower() const { return lower_is_exact_ ? exact_ : lower_; }
  Filter filter_;       // the keys of both
  // A to Z folded, for whole-text matching without case: only when some
  // abbreviation's folded form is not its lower-case one, else `lower_`
  // serves.
  bool folds_apart_ = false;
  Table ascii_folded_;
};

}  // namespace tvl_trigger
