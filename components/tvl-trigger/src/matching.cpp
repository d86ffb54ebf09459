#include "tvl_trigger/matching.h"

#include <array>
#include <utility>

#include "orvane_utils/log.h"
#include "unicode_text.h"

namespace tvl_trigger::matching {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kTarget = "tvl_trigger::matching";

bool is_case_insensitive(AbbrCase mode) { return mode != AbbrCase::CaseSensitive; }

ExpandWhen expand_when_rule(const std::optional<std::string>& expand_when, bool word_boundary) {
  const ExpandWhen from_settings = word_boundary ? ExpandWhen::WordBoundary : ExpandWhen::Any;
  if (!expand_when) return from_settings;
  const std::string_view rule = text::trim(*expand_when);
  if (rule == "any") return ExpandWhen::Any;
  if (rule == "space" || rule == "whitespace") return ExpandWhen::Whitespace;
  if (rule == "punct" || rule == "non_alnum" || rule == "non-alnum") return ExpandWhen::NonAlnum;
  return from_settings;
}

// The characters that end a word: white space and the ASCII punctuation of
// prose and code. The apostrophe, "=", "_" and "@" are deliberately absent:
// they sit inside words and identifiers.
bool is_word_boundary(char32_t c) {
  constexpr std::u32string_view kBoundaries = U" \t\n\r!\"(),-./:;<>?[]\\`{}|";
  return kBoundaries.find(c) != std::u32string_view::npos;
}

bool rule_allows(ExpandWhen rule, char32_t previous) {
  switch (rule) {
    case ExpandWhen::Any:
      return true;
    case ExpandWhen::Whitespace:
      return text::is_white_space(previous);
    case ExpandWhen::NonAlnum:
      return !text::is_alphanumeric(previous);
    case ExpandWhen::WordBoundary:
      return is_word_boundary(previous);
  }
  return true;
}

struct PunctuationKey {
  std::string_view key;
  std::string_view name;
};
constexpr std::array<PunctuationKey, 15> kPunctuationKeys{{
    {".", "period"},       {"/", "slash"},         {",", "comma"},
    {";", "semi-colon"},   {"-", "minus"},         {"\\", "back slash"},
    {"=", "equal sign"},   {"`", "backquote"},     {"+", "plus"},
    {"_", "underscore"},   {":", "colon"},         {"?", "question mark"},
    {"<", "less than"},    {">", "greater than"},  {"|", "pipe"},
}};

const PunctuationKey* punctuation_key(std::string_view key) {
  for (const auto& entry : kPunctuationKeys) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::string quoted_list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += items[i];
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

std::string_view to_string(ExpandWhen rule) {
  switch (rule) {
    case ExpandWhen::Any:
      return "Any";
    case ExpandWhen::Whitespace:
      return "Whitespace";
    case ExpandWhen::NonAlnum:
      return "NonAlnum";
    case ExpandWhen::WordBoundary:
      return "WordBoundary";
  }
  return "Any";
}

std::string_view CandidateText::lower() const {
  if (!lower_) lower_ = text::to_lower(text_);
  return *lower_;
}

AbbrCase effective_abbr_case(std::optional<std::string_view> abbr_match, bool adaptive_case) {
  const AbbrCase from_settings = adaptive_case ? AbbrCase::Adaptive : AbbrCase::CaseSensitive;
  if (!abbr_match) return from_settings;
  const std::string_view mode = text::trim(*abbr_match);
  if (mode == "strict" || mode == "caseSensitive") return AbbrCase::CaseSensitive;
  if (mode == "ignore" || mode == "ignoreCase") return AbbrCase::IgnoreCase;
  if (mode == "adapt" || mode == "adaptive") return AbbrCase::Adaptive;
  return from_settings;
}

std::optional<std::string> match_trigger(const TriggerEntry& entry, std::string_view text,
                                         const MatchSettings& settings) {
  return match_trigger(entry, CandidateText(text), settings);
}

std::optional<std::string> match_trigger(const TriggerEntry& entry, const CandidateText& candidate,
                                         const MatchSettings& settings) {
  const std::string_view abbr = entry.abbr_prefix();
  if (abbr.empty()) return std::nullopt;
  const std::string_view typed = candidate.text();
  const AbbrCase mode = effective_abbr_case(entry.abbr_match(), settings.adaptive_case);

  if (settings.left_match) {
    const bool equal = is_case_insensitive(mode) ? text::ascii_fold_equal(typed, abbr) : typed == abbr;
    if (!equal) return std::nullopt;
    return std::string(typed);
  }
  if (!is_case_insensitive(mode)) {
    if (!typed.ends_with(abbr)) return std::nullopt;
    return std::string(typed.substr(typed.size() - abbr.size()));
  }
  const std::size_t abbr_chars = text::char_count(abbr);
  if (text::char_count(typed) < abbr_chars) return std::nullopt;
  if (!candidate.lower().ends_with(text::to_lower(abbr))) return std::nullopt;
  return std::string(text::last_chars(typed, abbr_chars));
}

bool expand_when_allows(std::string_view text, std::string_view abbr,
                        const std::optional<std::string>& expand_when,
                        const MatchSettings& settings, bool case_insensitive) {
  return expand_when_allows(CandidateText(text), abbr, expand_when, settings, case_insensitive);
}

bool expand_when_allows(const CandidateText& candidate, std::string_view abbr,
                        const std::optional<std::string>& expand_when,
                        const MatchSettings& settings, bool case_insensitive) {
  if (settings.left_match) return true;
  const ExpandWhen rule = expand_when_rule(expand_when, settings.word_boundary);
  if (rule == ExpandWhen::Any) return true;

  // Only the last occurrence is judged: it is the one the typed text ends
  // with (or, when the trigger key's character follows, the one before it).
  std::string lower_abbr;
  std::string_view haystack = candidate.text();
  std::string_view needle = abbr;
  if (case_insensitive) {
    haystack = candidate.lower();
    lower_abbr = text::to_lower(abbr);
    needle = lower_abbr;
  }
  const std::size_t at = haystack.rfind(needle);
  if (at == std::string_view::npos || at == 0) return true;

  if (rule_allows(rule, text::char_before(haystack, at))) return true;
  // The character itself is typed text and stays out of the log.
  log::debug(kTarget, "[Trigger] Expand when {} failed for '{}'", to_string(rule), abbr);
  return false;
}

bool expansion_prefix_allows(std::string_view text, const TriggerEntry& entry,
                             const MatchSettings& settings) {
  return expansion_prefix_allows(CandidateText(text), entry, settings);
}

bool expansion_prefix_allows(const CandidateText& text, const TriggerEntry& entry,
                             const MatchSettings& settings) {
  const AbbrCase mode = effective_abbr_case(entry.abbr_match(), settings.adaptive_case);
  return expand_when_allows(text, entry.abbr_prefix(), entry.expand_when(), settings,
                            is_case_insensitive(mode));
}

std::optional<std::string_view> trigger_key_to_char(std::string_view key) {
  if (key == "␣") return " ";
  if (key == "↹") return "\t";
  if (key == "⏎") return "\n";
  if (const auto* punctuation = punctuation_key(key)) return punctuation->key;
  return std::nullopt;
}

std::string_view normalize_trigger_key(std::string_view key) {
  if (key == "␣") return "spacebar";
  if (key == "⏎") return "enter";
  if (key == "↹") return "tab";
  if (key == "Alt") return "alt";
  if (const auto* punctuation = punctuation_key(key)) return punctuation->name;
  return key;
}

bool trigger_key_listed(std::string_view key, std::span<const std::string> names) {
  if (names.empty()) return false;
  const std::string wanted = text::to_lower(normalize_trigger_key(key));
  std::string name;
  for (const auto& listed : names) {
    text::to_lower(listed, name);
    if (name == wanted) return true;
  }
  return false;
}

bool expand_in_allows(const tvl_models::ExpandIn& scope, const ActiveAppMatcher& active_app_matches) {
  if (scope.type.size() != 1) return true;
  const auto ask = [&] { return active_app_matches && active_app_matches(scope.value); };
  switch (scope.type.front()) {
    case '-': {
      if (scope.value.empty()) {
        log::debug(kTarget, "[Trigger] ExpandIn blacklist empty, allowing");
        return true;
      }
      const bool blocked = ask();
      log::debug(kTarget, "[Trigger] ExpandIn blacklist check: blocked={}, apps={}", blocked,
                 quoted_list(scope.value));
      return !blocked;
    }
    case '^':
      return false;
    case '@': {
      if (scope.value.empty()) {
        log::debug(kTarget, "[Trigger] ExpandIn whitelist empty, allowing");
        return true;
      }
      const bool matched = ask();
      log::debug(kTarget, "[Trigger] ExpandIn whitelist check: matched={}, apps={}", matched,
                 quoted_list(scope.value));
      return matched;
    }
    default:
      return true;
  }
}

}  // namespace tvl_trigger::matching
