#pragma once

// Snippets by what the user says: the index of the texts a transcript is
// compared with (each file's abbreviation, the typed trigger, the snippet's
// title, the file name and its spoken aliases), kept in step with the
// store's trigger list; the text rules of spoken matching; the matcher that
// names one file, a few candidates or none; and the vocabulary hint sent
// with short clips. Titles, aliases and transcripts are never logged: lines
// carry counts and file keys.
//
// The index is safe from any thread: a rebuild makes the new list whole
// and swaps it in under the write lock; readers hold the read lock for a
// pass. The text functions are pure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/expand_in.h"
#include "tvl_models/trigger_entry.h"
#include "tvl_models/voice_candidate_pill.h"

namespace tavrel_lib::voice::expand {

// One text of an entry in the forms the matcher compares, made once when
// the index is built: normalised, and trimmed as characters (white space
// taken out when it holds a CJK ideograph). The forms are views into the
// index's own storage, valid while it holds the entry.
struct ComparedText {
  std::string_view normalized;
  std::u32string_view chars;                // trimmed
  std::u32string_view stripped;             // without white space, when `cjk`
  std::u32string_view normalized_stripped;  // `normalized` so, when `cjk`
  std::uint32_t cjk_chars = 0;              // how many CJK ideographs
  bool cjk = false;
  friend bool operator==(const ComparedText& a, const ComparedText& b) {
    return a.normalized == b.normalized && a.chars == b.chars && a.stripped == b.stripped &&
           a.normalized_stripped == b.normalized_stripped && a.cjk_chars == b.cjk_chars && a.cjk == b.cjk;
  }
};

// Where the compared forms of an index's texts are kept: a few large
// blocks, filled one after another and never moved, instead of two or
// three small allocations a text.
class TextPool {
 public:
  TextPool() = default;
  TextPool(TextPool&&) noexcept = default;
  TextPool& operator=(TextPool&&) noexcept = default;
  // Room for `n` characters, to be filled and then kept with `keep`.
  char32_t* wide(std::size_t n);
  std::u32string_view keep_wide(std::size_t used);
  char* narrow(std::size_t n);
  std::string_view keep_narrow(std::size_t used);

 private:
  template <typename C>
  struct Blocks {
    std::vector<std::unique_ptr<C[]>> blocks;
    C* at = nullptr;
    std::size_t left = 0;
    C* reserve(std::size_t n);
    std::basic_string_view<C> keep(std::size_t used);
  };
  Blocks<char32_t> wide_;
  Blocks<char> narrow_;
};

// How an entry's abbreviation is compared for letter case, read from its
// file's setting once, when the index is built: as typed, folded, or as
// the adaptive-case setting of the match says.
enum class CaseRule : std::uint8_t { Exact, Fold, FollowSetting };

struct AliasEntry {
  std::string key;
  std::string abbr;
  std::string full_abbr;  // the group prefix and the abbreviation
  std::string file;
  std::string title;
  std::vector<std::string> aliases;
  tvl_models::ExpandIn expand_in;
  std::optional<std::string> abbr_match;
  std::string env;  // "plain" and "rich" insert text; anything else runs code
  CaseRule case_rule = CaseRule::FollowSetting;
  friend bool operator==(const AliasEntry&, const AliasEntry&) = default;
};

// What the matcher reads of an entry in its passes over the whole index,
// kept apart from the entry and side by side with the others: where its
// compared texts begin in the index's one array of them (full_abbr, abbr,
// title, file, then each alias), how many there are, and its case rule.
struct CompareHead {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  CaseRule case_rule = CaseRule::FollowSetting;
  friend bool operator==(const CompareHead&, const CompareHead&) = default;
};

// An index as its readers see it, under its read lock: entry `i` has the
// head `heads[i]`, whose texts are `texts[first, first + count)`.
struct IndexView {
  std::span<const AliasEntry> entries;
  std::span<const CompareHead> heads;
  std::span<const ComparedText> texts;
};

class SpokenAliasIndex {
 public:
  // Replaces the entries by those of `triggers` that voice can reach (a
  // non-blank abbreviation, trigger, title, file name or alias).
  void rebuild(std::span<const tvl_models::TriggerEntry> triggers);
  // Lets go of every entry: empty and not built, as when made.
  void clear();
  bool built() const;
  std::size_t size() const;
  // Calls `visit` with the index under the read lock.
  void read(const std::function<void(const IndexView&)>& visit) const;

 private:
  // Puts these in place of the index's own, which they then hold.
  void swap_in(std::vector<AliasEntry>& entries, std::vector<CompareHead>& heads, std::vector<ComparedText>& texts,
               TextPool& pool, bool built);

  mutable std::shared_mutex mutex_;
  std::vector<AliasEntry> entries_;
  std::vector<CompareHead> heads_;   // one an entry
  std::vector<ComparedText> texts_;  // every entry's, in entry order
  TextPool pool_;                    // the texts' characters
  bool built_ = false;
};

// Runs of white space (U+3000 included) as one space, then punctuation and
// white space trimmed from both ends; case and inner text kept.
std::string normalize_text(std::string_view text);
// Trimmed at the ends by `normalize_text`: anything but letters, digits and
// | < > @ ` ^ ~ # $ % & \ / _ - = * +.
bool is_trim_char(char32_t c);
std::string strip_whitespace(std::string_view text);
// Equal texts (ASCII case folded with `fold_case`); when either side holds
// a CJK ideograph, white space is ignored and the spoken text may repeat
// the target whole any number of times.
bool text_equals(std::string_view spoken, std::string_view target, bool fold_case);
// The abbreviation test under the file's case mode.
bool abbr_matches(std::string_view spoken, std::string_view abbr, const std::optional<std::string>& abbr_match,
                  bool adaptive_case);
// The same without case folding (titles, file names, aliases).
bool plain_matches(std::string_view spoken, std::string_view target);
// Equal, or one substitution, or one character inserted or deleted inside
// (not at either end).
bool fuzzy_equals(std::string_view spoken, std::string_view target, bool fold_case);
bool fuzzy_entry_matches(std::string_view normalized, bool adaptive_case, const AliasEntry& entry);

// Whether a file's scope lets it expand for the application the dictation
// is for.
using ScopeTest = std::function<bool(const tvl_models::ExpandIn& scope)>;

// The vocabulary hint: the reachable entries' aliases, abbreviations and
// titles of at most 16 characters, each once, most used first (then by
// text), joined by ", " within 240 characters; nothing when empty.
std::optional<std::string> build_lexicon(const SpokenAliasIndex& index, const ScopeTest& admits,
                                         const std::map<std::string, std::uint64_t>& usage);

struct SpokenMatch {
  enum class Kind : std::uint8_t { None, Unique, Multiple, MasterOff };
  Kind kind = Kind::None;
  // Unique: the file; Multiple: the candidates, in the order they matched.
  std::vector<tvl_models::VoiceCandidatePill> pills;
  // Unique: the file runs code rather than inserting text.
  bool runs_code = false;
  // None (with expansion on): the keys of the first `kMostMissCandidates`
  // candidates that share a character with the transcript, for the log
  // that tells why nothing matched, and how many candidates there were.
  std::vector<std::string> related;
  std::size_t candidates = 0;
};

inline constexpr std::size_t kMostMissCandidates = 20;

struct MatchSettings {
  bool enable_shortcut = true;
  bool adaptive_case = false;
  bool allow_fuzzy = true;
};

// The stages, strictest first, over the entries `admits` lets through:
// abbreviation (or trigger), title (or file name), alias, fuzzy (only with
// `allow_fuzzy`); the first stage with a hit decides. With expansion
// switched off a hit is MasterOff.
SpokenMatch match_spoken(const SpokenAliasIndex& index, std::string_view spoken, const MatchSettings& settings,
                         const ScopeTest& admits);

}  // namespace tavrel_lib::voice::expand
