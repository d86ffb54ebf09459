#include "tvl_trigger/trigger_index.h"

#include <algorithm>

#include "unicode_text.h"

namespace tvl_trigger {

using matching::AbbrCase;
using matching::CandidateText;
using matching::MatchSettings;

void TriggerIndex::SuffixTable::add(std::string key, std::uint32_t position) {
  table[std::move(key)].push_back(position);
}

void TriggerIndex::SuffixTable::finish() {
  lengths.clear();
  for (const auto& [key, positions] : table) lengths.push_back(key.size());
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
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
    const AbbrCase if_adaptive = matching::effective_abbr_case(entry.file.abbr_match, true);
    const AbbrCase if_strict = matching::effective_abbr_case(entry.file.abbr_match, false);
    CaseClass case_class = CaseClass::FromSettings;
    if (if_adaptive == if_strict) {
      case_class = if_adaptive == AbbrCase::CaseSensitive ? CaseClass::Sensitive
                                                          : CaseClass::Insensitive;
    }
    case_classes_.push_back(case_class);

    const std::string& abbr = entry.abbr_prefix;
    if (abbr.empty()) continue;  // never matches
    if (case_class != CaseClass::Insensitive) exact_.add(abbr, position);
    if (case_class != CaseClass::Sensitive) {
      lower_.add(text::to_lower(abbr), position);
      text::ascii_fold(abbr, folded);
      ascii_folded_[folded].push_back(position);
    }
  }
  exact_.finish();
  lower_.finish();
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

void TriggerIndex::add_suffix_hits(const SuffixTable& table, std::string_view text,
                                   bool insensitive, const MatchSettings& settings,
                                   std::vector<std::uint32_t>& out) const {
  for (const std::size_t length : table.lengths) {
    if (length > text.size()) break;
    add_hits(table.table, text.substr(text.size() - length), insensitive, settings, out);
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
    add_suffix_hits(exact_, text.text(), false, settings, out);
    if (!lower_.table.empty()) add_suffix_hits(lower_, text.lower(), true, settings, out);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace tvl_trigger
