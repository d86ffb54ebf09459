// Choosing the inline-search candidates: where the keyword stands, or how
// often each snippet was used.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "orvane_utils/text.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_db/database.h"

namespace tavrel_lib::inline_search {
namespace {

constexpr std::size_t kMaxCandidates = 5;
// Enough for the panel's preview of a long snippet, and a bound on what a
// keystroke copies.
constexpr std::size_t kPreviewChars = 4096;

std::string utf8_prefix(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == chars) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// The length of the ASCII bytes `text` starts with.
std::size_t ascii_run(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.data() + i, 8);
    if ((chunk & 0x8080808080808080ULL) != 0) break;
  }
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0x80) == 0) ++i;
  return i;
}

bool is_ascii(std::string_view text) { return ascii_run(text) == text.size(); }

// Whether a keyword occurs in texts after both are lower-cased by the full
// Unicode mapping, without running that mapping over every text: for a
// keyword that is ASCII once lower-cased (nearly all), a text's lower case
// can hold it only where its ASCII letters, lowered, spell it, and only two
// other characters lower to ASCII letters: the capital I with dot above (an
// "i" and a combining dot) and the Kelvin sign (a "k"). Every other byte
// stands for "not ASCII", which no ASCII keyword matches. Other keywords go
// through the full mapping. One buffer serves every text of a call.
class KeywordMatcher {
 public:
  explicit KeywordMatcher(std::string_view keyword)
      : needle_(orvane_utils::text::to_lower(keyword)), needle_is_ascii_(is_ascii(needle_)) {}

  bool found_in(std::string_view text) {
    if (needle_is_ascii_) {
      fold_for_ascii(text);
    } else if (is_ascii(text)) {
      return false;  // an ASCII text lowers to ASCII
    } else {
      orvane_utils::text::to_lower(text, buffer_);
    }
    return memmem(buffer_.data(), buffer_.size(), needle_.data(), needle_.size()) != nullptr;
  }

 private:
  static constexpr char kNotAscii = '\x80';

  // Runs of ASCII are lowered in bulk; only the characters between them
  // are looked at one by one.
  void fold_for_ascii(std::string_view text) {
    buffer_.resize(text.size());
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t run = ascii_run(text.substr(i));
      std::transform(text.begin() + static_cast<std::ptrdiff_t>(i),
                     text.begin() + static_cast<std::ptrdiff_t>(i + run),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(out),
                     [](char c) { return orvane_utils::text::ascii_lower(c); });
      i += run;
      out += run;
      if (i == text.size()) break;
      const std::string_view rest = text.substr(i);
      if (rest.starts_with("\xC4\xB0")) {  // capital I with dot above
        buffer_[out++] = 'i';
        buffer_[out++] = kNotAscii;
        i += 2;
      } else if (rest.starts_with("\xE2\x84\xAA")) {  // Kelvin sign
        buffer_[out++] = 'k';
        i += 3;
      } else {
        buffer_[out++] = kNotAscii;
        ++i;
      }
    }
    buffer_.resize(out);
  }

  const std::string needle_;
  const bool needle_is_ascii_;
  std::string buffer_;
};

// The chosen entry of one file and its rank value.
struct Ranked {
  const tvl_models::TriggerFile* entry;
  std::uint64_t rank;
};

// One entry per file in the order files were first ranked: a later entry
// of a file replaces the kept one only with a strictly higher rank.
class PerFile {
 public:
  explicit PerFile(std::size_t expected) { index_.reserve(expected); }
  void add(const tvl_models::TriggerFile& entry, std::uint64_t rank) {
    const auto [at, added] = index_.try_emplace(entry.file.key, ranked_.size());
    if (added) {
      ranked_.push_back({&entry, rank});
    } else if (rank > ranked_[at->second].rank) {
      ranked_[at->second] = {&entry, rank};
    }
  }
  std::size_t size() const { return ranked_.size(); }
  bool has(std::string_view file_key) const { return index_.contains(file_key); }
  // The best five, highest rank first; equal ranks in the order kept.
  std::vector<InlineSearchCandidate> best() const {
    std::vector<const Ranked*> top;
    for (const auto& r : ranked_) {
      if (top.size() == kMaxCandidates && top.back()->rank >= r.rank) continue;
      const auto at = std::ranges::upper_bound(top, r.rank, std::greater<>{}, &Ranked::rank);
      top.insert(at, &r);
      if (top.size() > kMaxCandidates) top.pop_back();
    }
    std::vector<InlineSearchCandidate> out;
    out.reserve(top.size());
    for (const Ranked* r : top) {
      const auto& e = *r->entry;
      out.push_back({.file_key = e.file.key,
                     .abbr_prefix = e.abbr_prefix,
                     .filename = e.file.filename,
                     .content_preview = utf8_prefix(e.file.content, kPreviewChars),
                     .env = e.file.env});
    }
    return out;
  }

 private:
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<Ranked> ranked_;
};

// Abbreviations and names first, over the whole list; contents only when
// those left room among the five, and only until the room is filled: equal
// scores keep the list's order, so the first content matches are the ones
// shown, and a content match never outranks a name.
std::vector<InlineSearchCandidate> by_match(std::string_view keyword,
                                            const std::vector<tvl_models::TriggerFile>& triggers) {
  KeywordMatcher matcher(keyword);
  PerFile files(triggers.size());
  for (const auto& entry : triggers) {
    if (matcher.found_in(entry.abbr_prefix)) {
      files.add(entry, 100);
    } else if (matcher.found_in(entry.file.filename)) {
      files.add(entry, 50);
    }
  }
  if (orvane_utils::text::char_count(keyword) < 2) return files.best();
  std::size_t room = kMaxCandidates - std::min(files.size(), kMaxCandidates);
  for (const auto& entry : triggers) {
    if (room == 0) break;
    if (files.has(entry.file.key)) continue;
    if (matcher.found_in(entry.file.content)) {
      files.add(entry, 20);
      --room;
    }
  }
  return files.best();
}

}  // namespace

UsageMap get_snippet_usage_map(const tvl_db::Database* db) {
  if (db == nullptr) return {};
  const auto stored = db->get(stats::kStatsKey);
  if (!stored || !*stored) return {};
  auto usage = stats::read_snippet_usage(**stored);
  if (!usage) return {};
  return std::move(*usage);
}

std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerFile>& triggers,
                                                     const UsageMap& usage) {
  if (triggers.empty()) return {};
  if (!keyword.empty()) return by_match(keyword, triggers);
  PerFile files(triggers.size());
  for (const auto& entry : triggers) {
    std::uint64_t count = 0;
    if (!usage.empty()) {
      if (const auto it = usage.find(entry.abbr_prefix); it != usage.end()) count = it->second;
    }
    files.add(entry, count);
  }
  return files.best();
}

std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerFile>& triggers,
                                                     const tvl_db::Database* db) {
  if (triggers.empty()) return {};
  if (!keyword.empty()) return by_match(keyword, triggers);
  return search_candidates(keyword, triggers, get_snippet_usage_map(db));
}

}  // namespace tavrel_lib::inline_search
