#include "tvl_trigger/trigger_index.h"

#include <algorithm>

#include "unicode_text.h"

namespace tvl_trigger {

using matching::AbbrCase;
using matching::CandidateText;
using matching::MatchSettings;

namespace {

// The hash of a text's suffixes, grown one byte at a time from its end, so
// that every suffix length of a typed text costs one step. A key's hash is
// the same steps over its bytes, last byte first.
constexpr std::uint64_t kSuffixHashSeed = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t suffix_hash_step(std::uint64_t hash, unsigned char byte) {
  return (hash ^ byte) * 0x100000001b3ULL + 0x2545f4914f6cdd1dULL;
}

// How many of its last bytes choose a key's block of the filter: all the
// suffixes of a text from this length on are probed in one cache line.
constexpr std::size_t kBlockBytes = 4;

struct KeyHashes {
  std::uint64_t whole = kSuffixHashSeed;  // of the key
  std::uint64_t block = kSuffixHashSeed;  // of its last `kBlockBytes` bytes
};

KeyHashes key_hashes(std::string_view key) {
  KeyHashes hashes;
  std::size_t steps = 0;
  for (auto it = key.rbegin(); it != key.rend(); ++it) {
    hashes.whole = suffix_hash_step(hashes.whole, static_cast<unsigned char>(*it));
    if (++steps <= kBlockBytes) hashes.block = hashes.whole;
  }
  return hashes;
}

// Spreads the steps' bits over the whole word before the filter uses them.
constexpr std::uint64_t mixed(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void TriggerIndex::SuffixTable::add(std::string key, std::uint32_t position) {
  if (has_length.size() <= key.size()) has_length.resize(key.size() + 1, false);
  has_length[key.size()] = true;
  table[std::move(key)].push_back(position);
}

// About sixteen bits a key, three of them set per key: fewer than one
// suffix in a hundred that is no key passes, at any size of the list.
void TriggerIndex::Filter::size_for(std::size_t keys) {
  std::size_t count = 1;
  while (count * 32 < keys) count *= 2;
  blocks.assign(count, Block{});
}

namespace {

// The three bits of a key: in the block that its last bytes choose, placed
// by its whole hash; `visit(word, bit)` for each.
template <typename Blocks, typename Visit>
void for_each_bit(Blocks& blocks, std::uint64_t whole, std::uint64_t block, Visit visit) {
  auto& words = blocks[mixed(block) & (blocks.size() - 1)].words;
  // The high bits: the low ones chose the block when the key is short.
  std::uint64_t bits = mixed(whole) >> 37;
  for (int i = 0; i < 3; ++i, bits >>= 9) visit(words[bits & 7], std::uint64_t{1} << ((bits >> 3) & 63));
}

}  // namespace

void TriggerIndex::Filter::add(std::uint64_t whole, std::uint64_t block) {
  for_each_bit(blocks, whole, block, [](std::uint64_t& word, std::uint64_t bit) { word |= bit; });
}

bool TriggerIndex::Filter::may_contain(std::uint64_t whole, std::uint64_t block) const {
  bool all = true;
  for_each_bit(blocks, whole, block,
               [&all](const std::uint64_t& word, std::uint64_t bit) { all = all && (word & bit) != 0; });
  return all;
}

TriggerIndex::TriggerIndex() : TriggerIndex(nullptr) {}

TriggerIndex::TriggerIndex(TriggerList list)
    : list_(list ? std::move(list) : std::make_shared<const std::vector<TriggerEntry>>()) {
  const auto& entries = *list_;
  case_classes_.reserve(entries.size());
  std::string folded;
  for (std::uint32_t position = 0; position < entries.size(); ++position) {
    const TriggerEntry& entry = entries[position];
    // A mode that does not depend on the setting was named by the entry.
    const AbbrCase if_adaptive = matching::effective_abbr_case(entry.abbr_match(), true);
    const AbbrCase if_strict = matching::effective_abbr_case(entry.abbr_match(), false);
    CaseClass case_class = CaseClass::FromSettings;
    if (if_adaptive == if_strict) {
      case_class = if_adaptive == AbbrCase::CaseSensitive ? CaseClass::Sensitive
                                                          : CaseClass::Insensitive;
    }
    case_classes_.push_back(case_class);

    const std::string_view abbr = entry.abbr_prefix();
    if (abbr.empty()) continue;  // never matches
    if (case_class != CaseClass::Insensitive) exact_.add(std::string(abbr), position);
    if (case_class != CaseClass::Sensitive) {
      lower_.add(text::to_lower(abbr), position);
      text::ascii_fold(abbr, folded);
      ascii_folded_[folded].push_back(position);
    }
  }
  filter_.size_for(exact_.table.size() + lower_.table.size());
  for (const SuffixTable* table : {&exact_, &lower_}) {
    for (const auto& [key, positions] : table->table) {
      const KeyHashes hashes = key_hashes(key);
      filter_.add(hashes.whole, hashes.block);
    }
  }
}

bool TriggerIndex::applies(std::uint32_t position, bool insensitive,
                           const MatchSettings& settings) const {
  switch (case_classes_[position]) {
    case CaseClass::Sensitive:
      return !insensitive;
    case CaseClass::Insensitive:
      return insensitive;
    case CaseClass::FromSettings:
      return insensitive == settings.adaptive_case;
  }
  return false;
}

void TriggerIndex::add_hits(const Table& table, std::string_view key, bool insensitive,
                            const MatchSettings& settings, std::vector<std::uint32_t>& out) const {
  const auto found = table.find(key);
  if (found == table.end()) return;
  for (const std::uint32_t position : found->second) {
    if (applies(position, insensitive, settings)) out.push_back(position);
  }
}

void TriggerIndex::add_suffix_hits(const SuffixTable& table, std::string_view text, Fold fold,
                                   bool insensitive, const MatchSettings& settings,
                                   std::vector<std::uint32_t>& out) const {
  if (table.has_length.empty()) return;
  const std::size_t longest = std::min(table.has_length.size() - 1, text.size());
  KeyHashes hashes;
  for (std::size_t length = 1; length <= longest; ++length) {
    char byte = text[text.size() - length];
    if (fold == Fold::AsciiLower) byte = orvane_utils::text::ascii_lower(byte);
    hashes.whole = suffix_hash_step(hashes.whole, static_cast<unsigned char>(byte));
    if (length <= kBlockBytes) hashes.block = hashes.whole;
    if (!table.has_length[length] || !filter_.may_contain(hashes.whole, hashes.block)) continue;
    const std::string_view suffix = text.substr(text.size() - length);
    if (fold == Fold::AsTyped) {
      add_hits(table.table, suffix, insensitive, settings, out);
    } else {
      std::string folded;
      text::ascii_fold(suffix, folded);
      add_hits(table.table, folded, insensitive, settings, out);
    }
  }
}

void TriggerIndex::candidates(const CandidateText& text, const MatchSettings& settings,
                              std::vector<std::uint32_t>& out) const {
  out.clear();
  if (text.text().empty()) return;
  if (settings.left_match) {
    add_hits(exact_.table, text.text(), false, settings, out);
    if (!ascii_folded_.empty()) {
      std::string folded;
      text::ascii_fold(text.text(), folded);
      add_hits(ascii_folded_, folded, true, settings, out);
    }
  } else {
    const std::string_view typed = text.text();
    if (!exact_.table.empty()) add_suffix_hits(exact_, typed, Fold::AsTyped, false, settings, out);
    if (!lower_.table.empty()) {
      // The lower-case form of a text ends with that of its ASCII tail:
      // a letter's lower-case form depends on its neighbours only for the
      // Greek sigma. A tail that holds other characters takes the form of
      // the whole text.
      const std::size_t reach = std::min(lower_.has_length.size() - 1, typed.size());
      if (is_ascii(typed.substr(typed.size() - reach))) {
        add_suffix_hits(lower_, typed, Fold::AsciiLower, true, settings, out);
      } else {
        add_suffix_hits(lower_, text.lower(), Fold::AsTyped, true, settings, out);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace tvl_trigger
