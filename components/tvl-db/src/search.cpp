// Library search: the visible snippets of the current tree and the shared
// copies, each tested in memory. The view of them is made again after every
// write, from what the last one made of each unchanged snippet (after an
// edit of one group record, walking only that group's part of the tree),
// so a search never returns stale results; a trigram signature of each snippet, then
// of each of its fields, passes over the snippets and fields that cannot match
// before any is tested.

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "key_space.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "search_matcher.h"
#include "search_prefilter.h"
#include "search_view.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

constexpr std::string_view kSearchTarget = "tvl_db::search";
// Compiles the user's expression with `^` and `$` matching at line breaks.
DbResult<std::unique_ptr<RE2>> compile(const std::string& pattern, bool ignore_case) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  auto re = std::make_unique<RE2>("(?m)" + pattern, options);
  if (re->ok()) return re;
  // The error of the pattern as the user wrote it, without the flag prefix.
  const RE2 plain(pattern, options);
  return std::unexpected(DbError::regex(plain.ok() ? re->error() : plain.error()));
}

}  // namespace

std::vector<SnippetWithFiles> SearchHits::copies() const {
  std::vector<SnippetWithFiles> out;
  out.reserve(hits_.size());
  // The hits lie all over the heap: the next ones are asked for while one
  // is copied, so that their reads overlap.
  constexpr std::size_t kAhead = 4;
  for (std::size_t k = 0; k < hits_.size(); ++k) {
    if (k + kAhead < hits_.size()) {
      const Hit& ahead = hits_[k + kAhead];
      __builtin_prefetch(ahead.snippet->key.data());
      __builtin_prefetch(ahead.snippet->files.data());
      __builtin_prefetch(ahead.files->data());
    }
    if (k + 1 < hits_.size()) {
      for (const File& f : *hits_[k + 1].files) __builtin_prefetch(f.content.data());
    }
    out.push_back({*hits_[k].snippet, *hits_[k].files});
  }
  return out;
}

DbResult<std::vector<SnippetWithFiles>> Library::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  return search_snippets_with_files(keyword, filter, SearchWindow{});
}

DbResult<std::vector<SnippetWithFiles>> Library::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter, const SearchWindow& window,
    const PassedHit& passed) const {
  auto hits = search_hits(keyword, filter, window, passed);
  if (!hits) return std::unexpected(std::move(hits.error()));
  return hits->copies();
}

DbResult<SearchHits> Library::search_hits(std::string_view keyword,
                                          const std::optional<SearchFilter>& filter,
                                          const SearchWindow& window,
                                          const PassedHit& passed) const {
  const std::string user_id = whole(this).get_user_id();
  orvane_utils::log::debug(kSearchTarget, "[Search] search_snippets: user_id={}, keyword={}",
                           user_id, keyword);
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  const SearchView& v = **view;
  if (!v.has_root()) {
    orvane_utils::log::warn(kSearchTarget, "[Search] root_group not found for user_id={}",
                            v.user_id);
    return SearchHits{};
  }
  orvane_utils::log::debug(kSearchTarget, "[Search] root_group found: key={}",
                           keys::root_group(v.user_id));
  orvane_utils::log::debug(kSearchTarget, "[Search] all_snippets count before filter: {}",
                           v.gathered);
  orvane_utils::log::debug(kSearchTarget, "[Search] snippets count after filter: {}",
                           v.records.size());

  SearchHits answer;
  answer.held_ = *view;
  auto& results = answer.hits_;
  // Takes the next hit in order; false once the window is full.
  std::uint64_t place = 0;
  auto take = [&](const LiveSnippet& hit) {
    if (place < window.offset) {
      ++place;
      if (passed) passed(hit.snippet, hit.files);
      return true;
    }
    if (window.limit && results.size() >= *window.limit) return false;
    results.push_back({&hit.snippet, &hit.files});
    return true;
  };
  if (keyword.empty()) {
    // Every snippet is a hit: unless those before the window are to be
    // shown, it starts at its place.
    const std::size_t count = v.records.size();
    const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(window.offset, count));
    results.reserve(window.limit ? std::min<std::uint64_t>(*window.limit, count - start)
                                 : count - start);
    place = passed ? 0 : start;
    for (auto i = static_cast<std::size_t>(place); i < count; ++i) {
      if (!take(*v.records[i]->live)) break;
    }
    return answer;
  }

  const SearchFilter resolved = filter.value_or(SearchFilter{});
  std::unique_ptr<RE2> re;
  std::string pattern;
  if (resolved.use_regex) {
    // Compiled before any snippet is tested, so a bad pattern always fails.
    const std::string_view trimmed = text::trim(resolved.regex_pattern);
    pattern = trimmed.empty() ? std::string(keyword) : std::string(trimmed);
    auto compiled = compile(pattern, resolved.ignore_case);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    re = std::move(*compiled);
  }
  const Matcher matcher(resolved, keyword, std::move(re), pattern);
  const Prefilter prefilter(v, resolved, matcher, keyword, pattern);
  const bool folded = matcher.wants_folded();
  const std::vector<std::string>* titles = folded ? &v.order->folded_titles() : nullptr;
  // Whether each group's name matches, found at its first use: 1 or 0, -1 unknown.
  const auto& groups = v.order->groups;
  std::vector<signed char> name_hits(matcher.tests_group_names() ? groups.size() : 0, -1);
  auto name_hit = [&](std::size_t i) {
    if (name_hits.empty() || v.group_of[i] < 0) return false;
    const auto g = static_cast<std::size_t>(v.group_of[i]);
    if (name_hits[g] < 0) {
      name_hits[g] = prefilter.name_may_match(g) &&
                     matcher.name_matches(groups[g]->title, titles ? (*titles)[g] : groups[g]->title);
    }
    return name_hits[g] != 0;
  };
  // The hits are found first and put in the answer after, reserved to
  // their number.
  std::vector<std::size_t> hits;
  const std::uint64_t most =
      window.limit && *window.limit <= std::numeric_limits<std::uint64_t>::max() - window.offset
          ? window.offset + *window.limit
          : std::numeric_limits<std::uint64_t>::max();
  const bool by_field = prefilter.by_field();
  const auto full = [&] { return hits.size() >= most; };
  // The records are taken a run at a time: first those the view's block
  // lets through, read in order, then each of those, which lie all over
  // the heap and are asked for a few ahead so that their reads overlap.
  constexpr std::size_t kRun = 256;
  std::vector<std::pair<std::size_t, bool>> candidates;  // place, whether its snippet may match
  candidates.reserve(std::min(kRun, v.records.size()));
  const auto& records = v.records;
  for (std::size_t first = 0; first < records.size() && !full(); first += kRun) {
    candidates.clear();
    for (std::size_t i = first; i < std::min(records.size(), first + kRun); ++i) {
      if (const std::uint64_t* ahead = prefilter.ahead(i + 16)) __builtin_prefetch(ahead);
      const bool snippet = prefilter.snippet_may_match(i);
      if (snippet || name_hit(i)) candidates.emplace_back(i, snippet);
    }
    for (std::size_t k = 0; k < candidates.size() && !full(); ++k) {
      if (by_field || folded) {
        // Weighed and tested from the view's blocks, in order; a record is
        // read only for a content field that may match.
        if (k + 4 < candidates.size()) {
          const std::size_t ahead = candidates[k + 4].first;
          __builtin_prefetch(v.exact_fields.at(ahead));
          __builtin_prefetch(v.short_texts.at(ahead));
        }
        if (folded && matcher.tests_contents()) {
          // Ignoring case, every content in scope is read as stored, each
          // where the heap put it: each record's files are asked for a few
          // records ahead, then all lines of their contents.
          if (k + 8 < candidates.size()) __builtin_prefetch(records[candidates[k + 8].first].get());
          if (k + 6 < candidates.size())
            __builtin_prefetch(records[candidates[k + 6].first]->live.get());
          if (k + 4 < candidates.size()) {
            __builtin_prefetch(records[candidates[k + 4].first]->live->files.data());
          }
          if (k + 3 < candidates.size()) {
            for (const File& f : records[candidates[k + 3].first]->live->files)
              __builtin_prefetch(&f.content);
          }
          if (k + 2 < candidates.size()) {
            for (const File& f : records[candidates[k + 2].first]->live->files) {
              for (std::size_t line = 0; line < f.content.size(); line += 64) {
                __builtin_prefetch(f.content.data() + line);
              }
            }
          }
        }
      } else {
        if (k + 8 < candidates.size()) __builtin_prefetch(records[candidates[k + 8].first].get());
        if (k + 4 < candidates.size()) {
          __builtin_prefetch(records[candidates[k + 4].first]->live.get());
        }
        if (k + 2 < candidates.size()) {
          __builtin_prefetch(records[candidates[k + 2].first]->live->snippet.description.data());
        }
      }
      const auto [i, snippet] = candidates[k];
      if (!snippet) {
        prefilter.none_may_match();
      } else if (!prefilter.fields_may_match(i) && !name_hit(i)) {
        continue;
      }
      const std::string* name = matcher.tests_group_names() ? v.group_name(i) : nullptr;
      const auto content = [&](std::size_t j) -> const std::string& {
        return records[i]->live->files[j].content;
      };
      const ShortTexts texts(v.short_texts.at(i), v.short_texts.size_at(i));
      bool hit = false;
      if (by_field) {
        hit = matcher.matches_by_field(texts, prefilter.may(), content, name);
      } else if (folded) {
        hit = matcher.matches_folded(
            texts, !snippet, records[i]->folded(), content, name,
            name ? &(*titles)[static_cast<std::size_t>(v.group_of[i])] : nullptr);
      } else {
        hit = matcher.matches(*records[i]->live, name);
      }
      if (hit) hits.push_back(i);
    }
  }
  results.reserve(hits.size() - std::min<std::uint64_t>(window.offset, hits.size()));
  for (const std::size_t i : hits) take(*v.records[i]->live);
  return answer;
}

DbResult<std::vector<Snippet>> Library::search_snippets(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  if (!keyword.empty()) {
    auto found = search_hits(keyword, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<Snippet> snippets;
    snippets.reserve(found->size());
    for (std::size_t i = 0; i < found->size(); ++i) snippets.push_back(found->snippet(i));
    return snippets;
  }
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  std::vector<Snippet> snippets;
  snippets.reserve((*view)->records.size());
  for (const auto& r : (*view)->records) snippets.push_back(r->live->snippet);
  return snippets;
}

DbResult<std::vector<File>> Library::search_files(std::string_view keyword) const {
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  const FoldedNeedle needle(text::to_lower(keyword));
  const SearchView& v = **view;
  std::vector<File> files;
  std::unordered_set<std::string_view> seen;
  for (const auto& r : v.records) {
    const auto& live_files = r->live->files;
    for (std::size_t j = 0; j < live_files.size(); ++j) {
      const File& f = live_files[j];
      if (!seen.insert(f.key).second) continue;
      // A file is listed at its first place, whether or not it matches there.
      const bool lowering = !keyword.empty() && r->folded().lowers_to_ascii;
      if (keyword.empty() || needle.in(f.filename, lowering) || needle.in(f.abbr, lowering) ||
          needle.in(f.content, lowering)) {
        files.push_back(f);
      }
    }
  }
  return files;
}

void Library::prepare_search() const { prepare_search_view(whole(this)); }

void Library::search_place_closed() const { restart_search_view_quiet(whole(this)); }

}  // namespace tvl_db
