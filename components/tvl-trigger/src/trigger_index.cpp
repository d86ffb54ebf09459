#include "tvl_trigger/trigger_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "orvane_utils/hash_slots.h"
#include "unicode_text.h"

namespace tvl_trigger {

using matching::AbbrCase;
using matching::CandidateText;
using matching::MatchSettings;

namespace {

using orvane_utils::text::ascii_lower;

// The hash of a text's suffixes, grown one byte at a time from its end, so
// that every suffix length of a typed text costs one step. A key's hash is
// the same steps over its bytes, last byte first. The tables are probed
// with it too: a suffix that passes the filter is looked up without being
// hashed again.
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

KeyHashes key_hashes(std::string_view key, bool fold) {
  KeyHashes hashes;
  std::size_t steps = 0;
  for (auto it = key.rbegin(); it != key.rend(); ++it) {
    const char byte = fold ? ascii_lower(*it) : *it;
    hashes.whole = suffix_hash_step(hashes.whole, static_cast<unsigned char>(byte));
    if (++steps <= kBlockBytes) hashes.block = hashes.whole;
  }
  return hashes;
}

// Spreads the steps' bits over the whole word before the filter and the
// tables use them.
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

bool has_capital(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Positions and offsets are 32 bits: a list or a block of forms beyond that
// cannot be indexed.
std::uint32_t narrow(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("trigger list too large to index");
  return static_cast<std::uint32_t>(n);
}

// The slots for `keys` keys: at most two thirds of them taken. Not rounded
// up to a power of two, which left a large list's tables as little as a
// third full (100,000 keys took 262,144 slots, 2.1 MiB a table, where
// 150,000 serve): a key's first slot is taken from its hash by a multiply
// and a shift instead of a mask.
std::size_t slots_for(std::size_t keys) { return std::max<std::size_t>(keys + keys / 2, 8); }

using orvane_utils::next_slot;

// The slot where a key of mixed hash `hash` begins its probe among `slots`:
// chosen by the hash's low half, whose high half is the slot's tag.
std::size_t home_slot(std::uint64_t hash, std::size_t slots) {
  return orvane_utils::home_slot(static_cast<std::uint32_t>(hash), slots);
}

}  // namespace

void TriggerIndex::Table::reserve(std::size_t most) {
  if (most == 0) return;
  slots_.assign(slots_for(most), Slot{});
  keys_.reserve(most + 1);
  positions_.reserve(most);
  key_of_.reserve(most);
}

std::string_view TriggerIndex::Table::text_of(const Key& key, std::string_view forms) const {
  return key.chars != nullptr ? std::string_view(key.chars, key.size) : forms.substr(key.first, key.size);
}

void TriggerIndex::Table::add(std::uint64_t hash, const char* chars, std::uint32_t offset, std::uint32_t size,
                              std::uint32_t position, std::string_view forms) {
  const Key added{.chars = chars, .size = size, .first = offset};
  const std::string_view text = text_of(added, forms);
  const std::size_t slots = slots_.size();
  hash = mixed(hash);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  std::size_t at = home_slot(hash, slots);
  for (;; at = next_slot(at, slots)) {
    Slot& slot = slots_[at];
    if (slot.key == 0) {
      slot = {.tag = tag, .key = narrow(keys_.size() + 1)};
      keys_.push_back(added);
      if (has_length_.size() <= size) has_length_.resize(size + 1, false);
      has_length_[size] = true;
      break;
    }
    if (slot.tag == tag && text_of(keys_[slot.key - 1], forms) == text) break;
  }
  key_of_.push_back(slots_[at].key - 1);
  positions_.push_back(position);
}

void TriggerIndex::Table::prefetch(std::uint64_t hash) const {
  __builtin_prefetch(&slots_[home_slot(mixed(hash), slots_.size())]);
}

void TriggerIndex::Table::seal(std::string_view forms) {
  if (keys_.empty()) {
    *this = Table();
    return;
  }
  std::vector<std::uint32_t> count(keys_.size(), 0);
  for (const std::uint32_t key : key_of_) ++count[key];
  // Each key's run of positions, in key order; within a run, list order.
  std::uint32_t first = 0;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    Key& key = keys_[k];
    if (key.chars == nullptr) key.chars = forms.data() + key.first;
    key.first = first;
    first += count[k];
    count[k] = key.first;  // from here on, where its next position goes
  }
  // Sized for every entry, the slots are far too many when few entries
  // have keys here (a library that names a case mode for most snippets,
  // say): then they are laid out again for the keys there are.
  if (const std::size_t fitting = slots_for(keys_.size()); fitting * 4 <= slots_.size()) {
    slots_.assign(fitting, Slot{});
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      const std::uint64_t hash = mixed(key_hashes(text_of(keys_[k], forms), false).whole);
      std::size_t at = home_slot(hash, fitting);
      while (slots_[at].key != 0) at = next_slot(at, fitting);
      slots_[at] = {.tag = static_cast<std::uint32_t>(hash >> 32), .key = narrow(k + 1)};
    }
  }
  keys_.push_back({.chars = nullptr, .size = 0, .first = first});
  keys_.shrink_to_fit();
  std::vector<std::uint32_t> positions(positions_.size());
  for (std::size_t i = 0; i < positions_.size(); ++i) positions[count[key_of_[i]]++] = positions_[i];
  positions_ = std::move(positions);
  key_of_ = {};
}

std::span<const std::uint32_t> TriggerIndex::Table::find(std::uint64_t hash, std::string_view text,
                                                         Fold fold) const {
  if (slots_.empty()) return {};
  const std::size_t slots = slots_.size();
  hash = mixed(hash);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t at = home_slot(hash, slots);; at = next_slot(at, slots)) {
    const Slot& slot = slots_[at];
    if (slot.key == 0) return {};
    if (slot.tag != tag) continue;
    const Key& key = keys_[slot.key - 1];
    if (key.size != text.size()) continue;
    const bool same = fold == Fold::AsTyped
                          ? std::memcmp(key.chars, text.data(), text.size()) == 0
                          : std::equal(text.begin(), text.end(), key.chars,
                                       [](char typed, char stored) { return ascii_lower(typed) == stored; });
    if (same) return {positions_.data() + key.first, keys_[slot.key].first - key.first};
  }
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
  narrow(entries.size());
  case_classes_.reserve(entries.size());
  // Sized for the most keys the list can give, so that each key goes in
  // while its bytes are at hand; an entry gives at most two. The lower-case
  // table is sized when the list first needs one of its own.
  filter_.size_for(2 * entries.size());
  exact_.reserve(entries.size());
  // A key's text in the entry's block, or a form of it kept in `forms_`.
  struct Key {
    std::uint64_t hash;
    const char* chars;
    std::uint32_t offset;
    std::uint32_t size;
  };
  const auto in_entry = [](std::string_view key, std::uint64_t hash) {
    return Key{.hash = hash, .chars = key.data(), .offset = 0, .size = narrow(key.size())};
  };
  const auto kept = [this](std::string_view form, std::uint64_t hash) {
    const Key key{.hash = hash, .chars = nullptr, .offset = narrow(forms_.size()), .size = narrow(form.size())};
    forms_ += form;
    return key;
  };
  // The tables are larger than a cache and met in no order: the keys of a
  // few dozen entries are gathered, their slots asked for, and then added,
  // in list order.
  struct Pending {
    Table* table;
    Key key;
    std::uint32_t position;
  };
  constexpr std::size_t kGathered = 96;
  std::vector<Pending> gathered;
  gathered.reserve(kGathered + 3);
  const auto add = [&gathered](Table& table, const Key& key, std::uint32_t position) {
    table.prefetch(key.hash);
    gathered.push_back({.table = &table, .key = key, .position = position});
  };
  const auto add_gathered = [this, &gathered] {
    for (const Pending& p : gathered) {
      p.table->add(p.key.hash, p.key.chars, p.key.offset, p.key.size, p.position, forms_);
    }
    gathered.clear();
  };
  std::string lowered;
  // Whether the lower-case table is the table as stored again: every
  // entry's mode left to the setting, every abbreviation its own lower-case
  // form (what most libraries are). The lookups then read the one table
  // for both, and the build fills only that one: the lower-case table is
  // filled once an entry needs it, first with the entries before that one,
  // whose keys are their abbreviations as stored.
  lower_is_exact_ = true;
  const auto lower_apart = [&](std::uint32_t before) {
    if (!lower_is_exact_) return;
    lower_is_exact_ = false;
    lower_.reserve(entries.size());
    for (std::uint32_t position = 0; position < before; ++position) {
      if (gathered.size() >= kGathered) add_gathered();
      const std::string_view abbr = entries[position].abbr_prefix();
      if (!abbr.empty()) add(lower_, in_entry(abbr, key_hashes(abbr, false).whole), position);
    }
  };
  for (std::uint32_t position = 0; position < entries.size(); ++position) {
    if (gathered.size() >= kGathered) add_gathered();
    const TriggerEntry& entry = entries[position];
    // A mode that does not depend on the setting was named by the entry.
    const auto abbr_match = entry.abbr_match();
    const AbbrCase if_adaptive = matching::effective_abbr_case(abbr_match, true);
    const AbbrCase if_strict = abbr_match ? matching::effective_abbr_case(abbr_match, false) : AbbrCase::CaseSensitive;
    CaseClass case_class = CaseClass::FromSettings;
    if (if_adaptive == if_strict) {
      case_class = if_adaptive == AbbrCase::CaseSensitive ? CaseClass::Sensitive
                                                          : CaseClass::Insensitive;
    }
    case_classes_.push_back(case_class);

    const std::string_view abbr = entry.abbr_prefix();
    if (abbr.empty()) continue;  // never matches
    const KeyHashes as_stored = key_hashes(abbr, false);
    if (case_class != CaseClass::Insensitive) {
      add(exact_, in_entry(abbr, as_stored.whole), position);
      filter_.add(as_stored.whole, as_stored.block);
    }
    if (case_class != CaseClass::FromSettings) lower_apart(position);
    if (case_class == CaseClass::Sensitive) continue;
    // Most abbreviations are their own lower-case forms, and the full
    // lower-case form of an ASCII text is its folded one: copied once, if at
    // all.
    const bool capitals = has_capital(abbr);
    if (capitals) lower_apart(position);
    if (is_ascii(abbr)) {
      if (lower_is_exact_) continue;  // its key and bits are those just added
      const KeyHashes hashes = capitals ? key_hashes(abbr, true) : as_stored;
      add(lower_, capitals ? kept(ascii_lower(abbr), hashes.whole) : in_entry(abbr, hashes.whole), position);
      filter_.add(hashes.whole, hashes.block);
      continue;
    }
    text::to_lower(abbr, lowered);
    folds_apart_ = folds_apart_ || (capitals ? ascii_lower(abbr) != lowered : abbr != lowered);
    if (lowered != abbr) lower_apart(position);
    if (lower_is_exact_) continue;
    const KeyHashes hashes = key_hashes(lowered, false);
    add(lower_, lowered == abbr ? in_entry(abbr, hashes.whole) : kept(lowered, hashes.whole), position);
    filter_.add(hashes.whole, hashes.block);
  }
  add_gathered();
  if (lower_is_exact_) lower_ = Table();
  // Whole-text matching without case folds only A to Z; the lower-case
  // forms serve it unless a letter beyond ASCII has a case of its own in
  // some abbreviation. Then it gets a table of its own, in a second pass.
  if (folds_apart_) {
    ascii_folded_.reserve(entries.size());
    for (std::uint32_t position = 0; position < entries.size(); ++position) {
      if (gathered.size() >= kGathered) add_gathered();
      const std::string_view abbr = entries[position].abbr_prefix();
      if (abbr.empty() || case_classes_[position] == CaseClass::Sensitive) continue;
      const Key folded = has_capital(abbr) ? kept(ascii_lower(abbr), key_hashes(abbr, true).whole)
                                           : in_entry(abbr, key_hashes(abbr, false).whole);
      add(ascii_folded_, folded, position);
    }
    add_gathered();
  }
  forms_.shrink_to_fit();
  for (Table* table : {&exact_, &lower_, &ascii_folded_}) table->seal(forms_);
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

void TriggerIndex::add_hits(const Table& table, std::uint64_t hash, std::string_view text, Fold fold,
                            bool insensitive, const MatchSettings& settings,
                            std::vector<std::uint32_t>& out) const {
  for (const std::uint32_t position : table.find(hash, text, fold)) {
    if (applies(position, insensitive, settings)) out.push_back(position);
  }
}

void TriggerIndex::add_suffix_hits(const Table& table, std::string_view text, Fold fold,
                                   bool insensitive, const MatchSettings& settings,
                                   std::vector<std::uint32_t>& out) const {
  const std::size_t longest = std::min(table.longest(), text.size());
  KeyHashes hashes;
  for (std::size_t length = 1; length <= longest; ++length) {
    char byte = text[text.size() - length];
    if (fold == Fold::AsciiLower) byte = ascii_lower(byte);
    hashes.whole = suffix_hash_step(hashes.whole, static_cast<unsigned char>(byte));
    if (length <= kBlockBytes) hashes.block = hashes.whole;
    if (!table.has_length(length) || !filter_.may_contain(hashes.whole, hashes.block)) continue;
    add_hits(table, hashes.whole, text.substr(text.size() - length), fold, insensitive, settings, out);
  }
}

void TriggerIndex::candidates(const CandidateText& text, const MatchSettings& settings,
                              std::vector<std::uint32_t>& out) const {
  out.clear();
  const std::string_view typed = text.text();
  if (typed.empty()) return;
  if (settings.left_match) {
    if (!exact_.empty()) {
      add_hits(exact_, key_hashes(typed, false).whole, typed, Fold::AsTyped, false, settings, out);
    }
    if (const Table& folded = folds_apart_ ? ascii_folded_ : lower(); !folded.empty()) {
      add_hits(folded, key_hashes(typed, true).whole, typed, Fold::AsciiLower, true, settings, out);
    }
  } else {
    if (!exact_.empty()) add_suffix_hits(exact_, typed, Fold::AsTyped, false, settings, out);
    if (const Table& lowered = lower(); !lowered.empty()) {
      // The lower-case form of a text ends with that of its ASCII tail:
      // a letter's lower-case form depends on its neighbours only for the
      // Greek sigma. A tail that holds other characters takes the form of
      // the whole text.
      const std::size_t reach = std::min(lowered.longest(), typed.size());
      if (is_ascii(typed.substr(typed.size() - reach))) {
        add_suffix_hits(lowered, typed, Fold::AsciiLower, true, settings, out);
      } else {
        add_suffix_hits(lowered, text.lower(), Fold::AsTyped, true, settings, out);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace tvl_trigger
