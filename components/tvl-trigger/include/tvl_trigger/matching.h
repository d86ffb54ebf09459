#pragma once

// The rules that decide whether a typed text ends with a snippet
// abbreviation: how the abbreviation is compared (suffix or whole text, with
// or without letter case), which character may stand before it, which case
// mode it has, how a released key's name becomes a trigger-key name, and
// whether the active application lies in a snippet's scope.
//
// Pure functions of their arguments, safe from any thread; none fails. Only
// `expand_when_allows` and `expand_in_allows` log (level Debug, target
// "tvl_trigger::matching").

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/expand_in.h"
#include "tvl_models/trigger_entry.h"

namespace tvl_trigger {

// One expandable snippet file with its group's context, and the list of them
// as the store hands it out: an immutable snapshot shared by every reader.
using TriggerEntry = tvl_models::TriggerEntry;
using TriggerList = std::shared_ptr<const std::vector<TriggerEntry>>;

}  // namespace tvl_trigger

namespace tvl_trigger::matching {

// How an abbreviation's letter case is matched. `IgnoreCase` and `Adaptive`
// match alike; they differ in what the expansion does with the typed case.
enum class AbbrCase { CaseSensitive, IgnoreCase, Adaptive };

// What may stand right before an abbreviation.
enum class ExpandWhen { Any, Whitespace, NonAlnum, WordBoundary };
// "Any", "Whitespace", "NonAlnum", "WordBoundary".
std::string_view to_string(ExpandWhen rule);

// The settings these rules read, taken from the settings record once per
// evaluation.
struct MatchSettings {
  bool left_match = false;    // `triggerMatchType` "left": whole-text comparison, no boundary rule
  bool adaptive_case = true;  // `adaptiveCase`: case mode of abbreviations that name none
  bool word_boundary = true;  // `wordBoundary`: boundary rule of groups that name none

  // `trigger_match_type` "left" means whole-text; any other value, suffix.
  static MatchSettings of(std::string_view trigger_match_type, bool adaptive_case,
                          bool word_boundary) {
    return {trigger_match_type == "left", adaptive_case, word_boundary};
  }
};

// A text to be compared with many abbreviations: its lower-case form is
// computed once, on first need. Holds a view: `text` must outlive it.
class CandidateText {
 public:
  explicit CandidateText(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }
  // The full Unicode lower-case form.
  std::string_view lower() const;

 private:
  std::string_view text_;
  mutable std::optional<std::string> lower_;
};

// The case mode of an abbreviation from its `abbrMatch` (trimmed of Unicode
// white space, compared exactly): "strict"/"caseSensitive",
// "ignore"/"ignoreCase", "adapt"/"adaptive"; anything else, or none, follows
// `adaptive_case` (Adaptive when on, else CaseSensitive).
AbbrCase effective_abbr_case(std::optional<std::string_view> abbr_match, bool adaptive_case);

// Whether `text` ends with the entry's `abbrPrefix` (equals it, with
// `left_match`) under the entry's case mode. On a match, the abbreviation as
// the user typed it: the last characters of `text`, as many as the
// abbreviation has (all of `text` with `left_match`). An empty `abbrPrefix`
// never matches. Case-insensitive suffix matching compares full Unicode
// lower-case forms; case-insensitive whole-text matching folds only A to Z.
std::optional<std::string> match_trigger(const TriggerEntry& entry, std::string_view text,
                                         const MatchSettings& settings);
std::optional<std::string> match_trigger(const TriggerEntry& entry, const CandidateText& text,
                                         const MatchSettings& settings);

// Whether the character before the last occurrence of `abbr` in `text` is
// acceptable under the rule named by `expand_when` ("any"; "space" or
// "whitespace"; "punct", "non_alnum" or "non-alnum"; anything else, or none,
// follows `word_boundary`: WordBoundary when on, else Any). Allows when
// `left_match` is set, when `abbr` does not occur, or when it starts the
// text. Refusals are logged with the rule and the abbreviation.
bool expand_when_allows(std::string_view text, std::string_view abbr,
                        const std::optional<std::string>& expand_when,
                        const MatchSettings& settings, bool case_insensitive);
bool expand_when_allows(const CandidateText& text, std::string_view abbr,
                        const std::optional<std::string>& expand_when,
                        const MatchSettings& settings, bool case_insensitive);

// `expand_when_allows` for the entry's `abbrPrefix` and `expandWhen`,
// case-insensitive when the entry's case mode is.
bool expansion_prefix_allows(std::string_view text, const TriggerEntry& entry,
                             const MatchSettings& settings);
bool expansion_prefix_allows(const CandidateText& text, const TriggerEntry& entry,
                             const MatchSettings& settings);

// The character a released key adds to the typed text when it may end an
// abbreviation: "␣" a space, "↹" a tab, "⏎" a line feed, and the fifteen
// punctuation keys their own character (. / , ; - \ = ` + _ : ? < > |);
// nothing for every other key name.
std::optional<std::string_view> trigger_key_to_char(std::string_view key);

// The canonical trigger-key name of a released key: "spacebar", "enter",
// "tab", "alt", the punctuation keys' names ("period", "semi-colon",
// "question mark", …); any other name unchanged (the view then refers to
// `key`). Callers compare it lower-cased with the lower-cased settings.
std::string_view normalize_trigger_key(std::string_view key);

// Whether the released key `key` is one of `names`: its canonical name and
// each of `names` compared in lower case ("Enter" lists the return key).
bool trigger_key_listed(std::string_view key, std::span<const std::string> names);

// Whether the active application matches one of `apps`; false when it
// cannot be determined. Supplied by the window layer.
using ActiveAppMatcher = std::function<bool(std::span<const std::string> apps)>;

// Whether a snippet with scope `scope` may expand in the active application:
// a `type` other than one byte, or any byte other than "@", "-" and "^",
// expands everywhere; "^" nowhere; "@" only in the listed applications and
// "-" everywhere but them, an empty list meaning everywhere. Asks
// `active_app_matches` only for a non-empty list.
bool expand_in_allows(const tvl_models::ExpandIn& scope, const ActiveAppMatcher& active_app_matches);

}  // namespace tvl_trigger::matching
