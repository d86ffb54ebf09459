#include "tavrel_lib/voice/spoken_alias.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_trigger/matching.h"

namespace tavrel_lib::voice::expand {
namespace {

namespace log = orvane_utils::log;
namespace text = orvane_utils::text;

constexpr std::string_view kTarget = "tavrel_lib::voice::expand";
constexpr std::size_t kLexiconChars = 240;
constexpr std::size_t kLexiconTermChars = 16;

std::string utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t c : chars) {
    char buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
  }
  return out;
}

bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2CEAF);
}

bool has_cjk(std::u32string_view chars) { return std::ranges::any_of(chars, is_cjk); }

std::u32string without_space(std::u32string_view chars) {
  std::u32string out;
  for (const char32_t c : chars) {
    if (!text::is_space(c)) out.push_back(c);
  }
  return out;
}

char32_t ascii_fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

bool fold_case_of(const std::optional<std::string>& abbr_match, bool adaptive_case) {
  const auto mode = tvl_trigger::matching::effective_abbr_case(
      abbr_match ? std::optional<std::string_view>(*abbr_match) : std::nullopt, adaptive_case);
  return mode != tvl_trigger::matching::AbbrCase::CaseSensitive;
}

// The file's setting with the adaptive-case setting off and on: the same
// answer both ways is the entry's own.
CaseRule case_rule_of(const std::optional<std::string>& abbr_match) {
  const bool off = fold_case_of(abbr_match, false);
  const bool on = fold_case_of(abbr_match, true);
  if (off != on) return CaseRule::FollowSetting;
  return off ? CaseRule::Fold : CaseRule::Exact;
}

bool folds(CaseRule rule, bool adaptive_case) {
  return rule == CaseRule::Fold || (rule == CaseRule::FollowSetting && adaptive_case);
}

// One edit apart by the rules of `fuzzy_equals`, on prepared sides.
bool one_edit_apart(std::u32string_view s, std::u32string_view t) {
  const std::size_t longer = std::max(s.size(), t.size());
  const std::size_t shorter = std::min(s.size(), t.size());
  if (longer - shorter >= 2) return false;
  if (s.size() == t.size()) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < s.size(); ++i) differ += s[i] != t[i] ? 1 : 0;
    return differ <= 1;
  }
  const std::u32string_view lng = s.size() > t.size() ? s : t;
  const std::u32string_view sht = s.size() > t.size() ? t : s;
  // An extra character at either end is no typo but another word.
  if (lng.find(sht) != std::u32string_view::npos) return false;
  std::size_t at = 0;
  bool skipped = false;
  for (const char32_t c : lng) {
    if (at < sht.size() && sht[at] == c) {
      ++at;
    } else if (!skipped) {
      skipped = true;
    } else {
      return false;
    }
  }
  return at == sht.size();
}

std::uint32_t cjk_count(std::u32string_view chars) {
  return static_cast<std::uint32_t>(std::ranges::count_if(chars, is_cjk));
}

// `text` as characters, written into `pool`.
std::u32string_view pooled_code_points(TextPool& pool, std::string_view text) {
  char32_t* out = pool.wide(text.size());
  std::size_t n = 0;
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const char c : text) out[n++] = static_cast<unsigned char>(c);
  } else {
    for (const char32_t c : text::code_points(text)) out[n++] = c;
  }
  return pool.keep_wide(n);
}

std::u32string_view pooled_without_space(TextPool& pool, std::u32string_view chars) {
  char32_t* out = pool.wide(chars.size());
  std::size_t n = 0;
  for (const char32_t c : chars) {
    if (!text::is_space(c)) out[n++] = c;
  }
  return pool.keep_wide(n);
}

std::string_view pooled(TextPool& pool, std::string_view text) {
  char* out = pool.narrow(text.size());
  std::ranges::copy(text, out);
  return pool.keep_narrow(text.size());
}

ComparedText compared_text(TextPool& pool, std::string_view raw) {
  const std::string normalized = normalize_text(raw);
  ComparedText out{.normalized = pooled(pool, normalized), .chars = pooled_code_points(pool, text::trim(raw))};
  out.cjk_chars = cjk_count(out.chars);
  out.cjk = out.cjk_chars > 0;
  if (out.cjk) {
    out.stripped = pooled_without_space(pool, out.chars);
    out.normalized_stripped = pooled_without_space(pool, text::code_points(out.normalized));
  }
  return out;
}

// Whether `s` is `t` repeated one or more times.
bool repeats(std::u32string_view s, std::u32string_view t) {
  if (t.empty() || s.empty() || s.size() % t.size() != 0) return false;
  for (std::size_t at = 0; at < s.size(); at += t.size()) {
    if (s.substr(at, t.size()) != t) return false;
  }
  return true;
}

// The spoken text, normalised, in the same forms.
struct Spoken {
  explicit Spoken(std::string text) : normalized(std::move(text)), chars(text::code_points(normalized)) {
    cjk_chars = cjk_count(chars);
    cjk = cjk_chars > 0;
    stripped = without_space(chars);
    folded = chars;
    std::ranges::transform(folded, folded.begin(), ascii_fold);
  }
  std::string normalized;
  std::u32string chars;
  std::u32string stripped;
  std::u32string folded;
  std::uint32_t cjk_chars = 0;
  bool cjk = false;
};

// `text_equals` of the normalised forms, with the cheap cases first.
bool equals_compared(const Spoken& spoken, const ComparedText& target, bool fold) {
  if (spoken.normalized.empty() || target.normalized.empty()) return false;
  if (!spoken.cjk && !target.cjk) {
    if (spoken.normalized.size() != target.normalized.size()) return false;
    if (!fold) return spoken.normalized == target.normalized;
    return std::ranges::equal(spoken.normalized, target.normalized,
                              [](char a, char b) { return text::ascii_lower(a) == text::ascii_lower(b); });
  }
  // CJK on either side: white space out of both, the target repeated, so
  // both sides hold CJK ideographs.
  if (spoken.cjk != target.cjk) return false;
  return repeats(spoken.stripped, target.normalized_stripped);
}

// `fuzzy_equals` of the spoken text and a target as stored.
bool fuzzy_compared(const Spoken& spoken, const ComparedText& target, bool fold) {
  if (target.chars.empty() || spoken.normalized.empty()) return false;
  const bool cjk = spoken.cjk || target.cjk;
  const std::u32string_view s = cjk ? std::u32string_view(spoken.cjk ? spoken.stripped : spoken.chars)
                                    : std::u32string_view(fold ? spoken.folded : spoken.chars);
  const std::size_t t_size = target.chars.size();
  if (!cjk) {
    // Two or more characters apart: neither equal nor one edit apart.
    if ((s.size() > t_size ? s.size() - t_size : t_size - s.size()) >= 2) return false;
  } else if (target.cjk && s.size() + 2 <= target.stripped.size()) {
    // Shorter by two or more: no repetition of the target, nor one edit.
    return false;
  }
  if (!cjk) {
    // Equal bytes are equal characters; else at most one edit.
    const std::u32string_view t = target.chars;
    if (fold) {
      std::u32string folded(t);
      std::ranges::transform(folded, folded.begin(), ascii_fold);
      return one_edit_apart(s, folded);
    }
    return one_edit_apart(s, t);
  }
  // A repetition holds the target's ideographs a whole number of times;
  // one edit changes their count by one at most.
  const std::uint32_t sc = spoken.cjk_chars;
  const std::uint32_t tc = target.cjk_chars;
  const bool could_repeat = tc > 0 && sc >= tc && sc % tc == 0;
  if (!could_repeat && (sc > tc ? sc - tc : tc - sc) > 1) return false;
  if (target.cjk) return repeats(spoken.stripped, target.stripped) || one_edit_apart(spoken.stripped, target.stripped);
  const std::u32string target_stripped = without_space(target.chars);
  return one_edit_apart(spoken.stripped, target_stripped);
}

}  // namespace

template <typename C>
C* TextPool::Blocks<C>::reserve(std::size_t n) {
  // Blocks of 64k characters; a longer text gets one of its own.
  constexpr std::size_t kBlock = 64 * 1024;
  if (n > left) {
    const std::size_t size = std::max(n, kBlock);
    blocks.push_back(std::make_unique_for_overwrite<C[]>(size));
    at = blocks.back().get();
    left = size;
  }
  return at;
}

template <typename C>
std::basic_string_view<C> TextPool::Blocks<C>::keep(std::size_t used) {
  const std::basic_string_view<C> kept(at, used);
  at += used;
  left -= used;
  return kept;
}

char32_t* TextPool::wide(std::size_t n) { return wide_.reserve(n); }
std::u32string_view TextPool::keep_wide(std::size_t used) { return wide_.keep(used); }
char* TextPool::narrow(std::size_t n) { return narrow_.reserve(n); }
std::string_view TextPool::keep_narrow(std::size_t used) { return narrow_.keep(used); }

void SpokenAliasIndex::rebuild(std::span<const tvl_models::TriggerEntry> triggers) {
  TextPool pool;
  std::vector<AliasEntry> entries;
  std::vector<CompareHead> heads;
  std::vector<ComparedText> texts;
  entries.reserve(triggers.size());
  heads.reserve(triggers.size());
  texts.reserve(triggers.size() * 5);
  std::size_t with_aliases = 0;
  for (const auto& trigger : triggers) {
    AliasEntry entry{.key = std::string(trigger.file_key()),
                     .abbr = std::string(trigger.abbr()),
                     .full_abbr = std::string(trigger.abbr_prefix()),
                     .file = std::string(trigger.filename()),
                     .title = std::string(trigger.snippet_title()),
                     .expand_in = trigger.expand_in(),
                     .env = std::string(trigger.env())};
    if (const auto match = trigger.abbr_match()) entry.abbr_match = std::string(*match);
    for (const std::string_view alias : trigger.voice_alias()) entry.aliases.emplace_back(alias);
    const bool reachable = !entry.full_abbr.empty() || !text::is_blank(entry.abbr) || !text::is_blank(entry.title) ||
                           !text::is_blank(entry.file) ||
                           std::ranges::any_of(entry.aliases, [](const auto& a) { return !text::is_blank(a); });
    if (!reachable) continue;
    if (!entry.aliases.empty()) ++with_aliases;
    entry.case_rule = case_rule_of(entry.abbr_match);
    const CompareHead head{.first = static_cast<std::uint32_t>(texts.size()),
                           .count = static_cast<std::uint32_t>(4 + entry.aliases.size()),
                           .case_rule = entry.case_rule};
    for (const std::string* field : {&entry.full_abbr, &entry.abbr, &entry.title, &entry.file}) {
      texts.push_back(compared_text(pool, *field));
    }
    for (const auto& alias : entry.aliases) texts.push_back(compared_text(pool, alias));
    heads.push_back(head);
    entries.push_back(std::move(entry));
  }
  log::info(kTarget, "[voice] index rebuilt: {} candidates from {} triggers ({} with spoken aliases)", entries.size(),
            triggers.size(), with_aliases);
  // The old entries are freed here, after the lock.
  swap_in(entries, heads, texts, pool, true);
}

void SpokenAliasIndex::clear() {
  std::vector<AliasEntry> entries;
  std::vector<CompareHead> heads;
  std::vector<ComparedText> texts;
  TextPool pool;
  swap_in(entries, heads, texts, pool, false);
  log::info(kTarget, "[voice] index cleared: {} candidates let go of", entries.size());
}

void SpokenAliasIndex::swap_in(std::vector<AliasEntry>& entries, std::vector<CompareHead>& heads,
                               std::vector<ComparedText>& texts, TextPool& pool, bool built) {
  std::unique_lock lock(mutex_);
  entries_.swap(entries);
  heads_.swap(heads);
  texts_.swap(texts);
  std::swap(pool_, pool);
  built_ = built;
}

bool SpokenAliasIndex::built() const {
  std::shared_lock lock(mutex_);
  return built_;
}

std::size_t SpokenAliasIndex::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

void SpokenAliasIndex::read(const std::function<void(const IndexView&)>& visit) const {
  std::shared_lock lock(mutex_);
  visit(IndexView{.entries = entries_, .heads = heads_, .texts = texts_});
}

bool is_trim_char(char32_t c) {
  if (c < 0x80 && ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))) return false;
  if (std::u32string_view(U"|<>@`^~#$%&\\/_-=*+").find(c) != std::u32string_view::npos) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return false;
  if (u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return false;
  return true;
}

namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `normalize_text` of an ASCII text, byte by byte.
std::string normalize_ascii(std::string_view input) {
  std::string joined;
  joined.reserve(input.size());
  bool pending_space = false;
  for (const char c : input) {
    if (ascii_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(' ');
    pending_space = false;
    joined.push_back(c);
  }
  std::string_view view(joined);
  while (!view.empty() && is_trim_char(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
  while (!view.empty() && is_trim_char(static_cast<unsigned char>(view.back()))) view.remove_suffix(1);
  return std::string(view);
}

}  // namespace

std::string normalize_text(std::string_view input) {
  if (std::ranges::all_of(input, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return normalize_ascii(input);
  }
  std::u32string joined;
  bool pending_space = false;
  for (char32_t c : text::code_points(input)) {
    if (c == 0x3000) c = U' ';
    if (text::is_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  std::u32string_view view(joined);
  while (!view.empty() && (is_trim_char(view.front()) || text::is_space(view.front()))) view.remove_prefix(1);
  while (!view.empty() && (is_trim_char(view.back()) || text::is_space(view.back()))) view.remove_suffix(1);
  return utf8(view);
}

std::string strip_whitespace(std::string_view input) { return utf8(without_space(text::code_points(input))); }

bool text_equals(std::string_view spoken, std::string_view target, bool fold_case) {
  const std::u32string s = text::code_points(spoken);
  const std::u32string t = text::code_points(target);
  if (has_cjk(s) || has_cjk(t)) {
    const std::u32string ss = without_space(s);
    const std::u32string tt = without_space(t);
    if (tt.empty() || ss.size() % tt.size() != 0 || ss.empty()) return false;
    for (std::size_t at = 0; at < ss.size(); at += tt.size()) {
      if (std::u32string_view(ss).substr(at, tt.size()) != tt) return false;
    }
    return true;
  }
  if (spoken.size() != target.size()) return false;
  if (!fold_case) return spoken == target;
  return std::ranges::equal(spoken, target, [](char a, char b) { return text::ascii_lower(a) == text::ascii_lower(b); });
}

bool abbr_matches(std::string_view spoken, std::string_view abbr, const std::optional<std::string>& abbr_match,
                  bool adaptive_case) {
  const std::string s = normalize_text(spoken);
  const std::string a = normalize_text(abbr);
  if (s.empty() || a.empty()) return false;
  return text_equals(s, a, fold_case_of(abbr_match, adaptive_case));
}

bool plain_matches(std::string_view spoken, std::string_view target) {
  const std::string s = normalize_text(spoken);
  const std::string t = normalize_text(target);
  if (s.empty() || t.empty()) return false;
  return text_equals(s, t, false);
}

bool fuzzy_equals(std::string_view spoken, std::string_view target, bool fold_case) {
  const std::string_view trimmed = text::trim(target);
  if (trimmed.empty() || spoken.empty()) return false;
  if (text_equals(spoken, trimmed, fold_case)) return true;
  std::u32string s = text::code_points(spoken);
  std::u32string t = text::code_points(trimmed);
  if (has_cjk(s) || has_cjk(t)) {
    s = without_space(s);
    t = without_space(t);
  } else if (fold_case) {
    std::ranges::transform(s, s.begin(), ascii_fold);
    std::ranges::transform(t, t.begin(), ascii_fold);
  }
  return one_edit_apart(s, t);
}

bool fuzzy_entry_matches(std::string_view normalized, bool adaptive_case, const AliasEntry& entry) {
  const bool fold = fold_case_of(entry.abbr_match, adaptive_case);
  if (fuzzy_equals(normalized, entry.full_abbr, fold) || fuzzy_equals(normalized, entry.abbr, fold)) return true;
  if (fuzzy_equals(normalized, entry.title, false) || fuzzy_equals(normalized, entry.file, false)) return true;
  return std::ranges::any_of(entry.aliases, [&](const auto& alias) { return fuzzy_equals(normalized, alias, false); });
}

std::optional<std::string> build_lexicon(const SpokenAliasIndex& index, const ScopeTest& admits,
                                         const std::map<std::string, std::uint64_t>& usage) {
  struct Term {
    std::string text;
    std::uint64_t score = 0;
  };
  std::vector<Term> terms;
  index.read([&](const IndexView& view) {
    std::unordered_set<std::string> seen;
    const auto take = [&](std::string_view raw) {
      const std::string_view term = text::trim(raw);
      if (term.empty() || text::char_count(term) > kLexiconTermChars) return;
      if (!seen.emplace(term).second) return;
      const auto used = usage.find(std::string(term));
      terms.push_back({std::string(term), used == usage.end() ? 0 : used->second});
    };
    for (const auto& entry : view.entries) {
      if (admits && !admits(entry.expand_in)) continue;
      for (const auto& alias : entry.aliases) take(alias);
      take(entry.abbr);
      take(entry.title);
    }
  });
  std::ranges::sort(terms, [](const Term& a, const Term& b) {
    return a.score != b.score ? a.score > b.score : a.text < b.text;
  });
  std::string lexicon;
  std::size_t chars = 0;
  for (const auto& term : terms) {
    const std::size_t adds = text::char_count(term.text) + (lexicon.empty() ? 0 : 2);
    if (chars + adds > kLexiconChars) break;
    if (!lexicon.empty()) lexicon += ", ";
    lexicon += term.text;
    chars += adds;
  }
  if (lexicon.empty()) return std::nullopt;
  return lexicon;
}

namespace {

// The candidates that share a character (white space aside, letter case
// kept) with the normalised transcript `n`, in order, at most
// `kMostMissCandidates`; each logged by its key alone.
std::vector<std::string> related_candidates(std::string_view n, std::span<const AliasEntry> entries,
                                            std::span<const std::uint32_t> candidates) {
  std::unordered_set<char32_t> said;
  for (const char32_t c : text::code_points(n)) {
    if (!text::is_space(c)) said.insert(c);
  }
  const auto shares = [&](std::string_view field) {
    for (const char32_t c : text::code_points(field)) {
      if (said.contains(c)) return true;
    }
    return false;
  };
  std::vector<std::string> related;
  for (const std::uint32_t i : candidates) {
    const AliasEntry* entry = &entries[i];
    if (said.empty()) break;
    const bool is_related = shares(entry->abbr) || shares(entry->full_abbr) || shares(entry->title) ||
                            shares(entry->file) || std::ranges::any_of(entry->aliases, shares);
    if (!is_related) continue;
    log::warn(kTarget, "[voice] miss cand key={} aliases={}", entry->key, entry->aliases.size());
    related.push_back(entry->key);
    if (related.size() == kMostMissCandidates) {
      log::warn(kTarget, "[voice] miss cand: ... {} more not shown", candidates.size() - kMostMissCandidates);
      return related;
    }
  }
  if (related.empty()) log::warn(kTarget, "[voice] miss cand: none related among {} candidates", candidates.size());
  return related;
}

}  // namespace

SpokenMatch match_spoken(const SpokenAliasIndex& index, std::string_view spoken, const MatchSettings& settings,
                         const ScopeTest& admits) {
  SpokenMatch result;
  index.read([&](const IndexView& view) {
    const auto& entries = view.entries;
    // The entries the scope lets through, by their place in the index.
    std::vector<std::uint32_t> candidates;
    candidates.reserve(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (!admits || admits(entries[i].expand_in)) candidates.push_back(i);
    }
    log::info(kTarget, "[voice] match: {}/{} candidates pass expand_in", candidates.size(), entries.size());
    const std::string n = normalize_text(spoken);
    const bool adaptive_case = settings.adaptive_case;
    std::vector<std::uint32_t> hits;
    // Each stage's hits, each file once, in index order.
    const auto add = [&entries](std::vector<std::uint32_t>& to, std::uint32_t entry) {
      if (std::ranges::none_of(to, [&](std::uint32_t hit) { return entries[hit].key == entries[entry].key; })) {
        to.push_back(entry);
      }
    };
    if (n.empty()) {
      log::warn(kTarget, "[voice] stages: spoken normalized to empty -> None");
    } else {
      const Spoken said(n);
      // The three exact stages in one pass over the entries: a later
      // stage is only looked at while no earlier one has a hit, which
      // gives the hits of stage after stage.
      std::vector<std::uint32_t> exact[3];
      for (const std::uint32_t i : candidates) {
        const CompareHead head = view.heads[i];
        const ComparedText* t = view.texts.data() + head.first;
        const bool fold = folds(head.case_rule, adaptive_case);
        if (equals_compared(said, t[0], fold) || equals_compared(said, t[1], fold)) {
          add(exact[0], i);
        } else if (exact[0].empty()) {
          if (equals_compared(said, t[2], false) || equals_compared(said, t[3], false)) {
            add(exact[1], i);
          } else if (exact[1].empty()) {
            for (std::uint32_t k = 4; k < head.count; ++k) {
              if (equals_compared(said, t[k], false)) {
                add(exact[2], i);
                break;
              }
            }
          }
        }
      }
      constexpr std::string_view kStage[] = {"abbr", "title", "alias"};
      for (std::size_t stage = 0; stage < 3 && hits.empty(); ++stage) {
        hits = std::move(exact[stage]);
        log::info(kTarget, "[voice] stages: {}_hits={}", kStage[stage], hits.size());
      }
      if (hits.empty() && settings.allow_fuzzy) {
        for (const std::uint32_t i : candidates) {
          const CompareHead head = view.heads[i];
          const ComparedText* t = view.texts.data() + head.first;
          const bool fold = folds(head.case_rule, adaptive_case);
          bool hit = fuzzy_compared(said, t[0], fold) || fuzzy_compared(said, t[1], fold);
          for (std::uint32_t k = 2; !hit && k < head.count; ++k) hit = fuzzy_compared(said, t[k], false);
          if (hit) add(hits, i);
        }
        log::info(kTarget, "[voice] stages: fuzzy_hits={}", hits.size());
      } else if (hits.empty()) {
        log::info(kTarget, "[voice] stages: fuzzy skipped (allow_fuzzy=false)");
      }
    }
    result.candidates = candidates.size();
    if (hits.empty()) {
      if (!settings.enable_shortcut) {
        log::info(kTarget, "[voice] match: enable_shortcut=false and no hit -> None");
        return;
      }
      log::warn(kTarget, "[voice] match: none among {} candidates -> dictation/toast", candidates.size());
      result.related = related_candidates(n, entries, candidates);
      return;
    }
    if (!settings.enable_shortcut) {
      log::warn(kTarget, "[voice] match: hit blocked by enable_shortcut=false -> MasterOff");
      result.kind = SpokenMatch::Kind::MasterOff;
      return;
    }
    for (const std::uint32_t i : hits) {
      const AliasEntry& hit = entries[i];
      const std::string& label = !text::is_blank(hit.title) ? hit.title : !text::is_blank(hit.file) ? hit.file : hit.abbr;
      result.pills.push_back({hit.key, label});
    }
    if (hits.size() == 1) {
      const AliasEntry& only = entries[hits[0]];
      result.kind = SpokenMatch::Kind::Unique;
      result.runs_code = only.env != "plain" && only.env != "rich";
      log::info(kTarget, "[voice] match: unique -> key={} runs_code={}", only.key, result.runs_code);
    } else {
      result.kind = SpokenMatch::Kind::Multiple;
      log::info(kTarget, "[voice] match: multiple -> {} keys", hits.size());
    }
  });
  return result;
}

}  // namespace tavrel_lib::voice::expand
