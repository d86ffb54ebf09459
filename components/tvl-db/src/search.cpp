// Library search: the visible snippets of the current tree and the shared
// copies, each tested in memory. The view of them is made again after every
// write, from what the last one made of each unchanged snippet (after an
// edit of one group record, walking only that group's part of the tree),
// so a search never returns stale results; a trigram signature of each snippet, then
// of each of its fields, passes over the snippets and fields that cannot match
// before any is tested. The view keeps only the texts a search tests: the
// hits are read from the store once found, in one read that also tells
// whether each is still the snippet the view held.

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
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

// Beyond this many hits read from the store's map in one search, a good
// part of the library, its pages are given back after (as after the
// view's own reads).
constexpr std::size_t kReadHitsToGiveBack = 1'000;
// The block of a file's map that the system maps in with a page touched
// (its fault-around, 64 KiB unless the system was told otherwise).
constexpr std::size_t kFaultAroundBlock = std::size_t{64} << 10;
// A search whose hits changed between the view and their read is made
// again on a new view this many times at most; the last one leaves out
// the hits that changed (a writer that never stops would keep it going).
constexpr int kSearchTries = 4;

// The records at `places` of `v` read from the store under one snapshot:
// whole, or (`whole` false, for an answer of every snippet, which tested
// none of their texts) the snippet alone with its list of live file keys,
// its files left out. None where `check` and one of them changed since the
// view was made, or is gone: its record in the view is not that snippet's
// any more, and the search is made again. Without `check`, such a one is a
// null read: left out of the answer rather than shown as it was not found.
using HitReads = std::vector<std::shared_ptr<const LiveSnippet>>;
DbResult<std::optional<HitReads>> read_places(const Database& db, const SearchView& v,
                                              std::span<const std::size_t> places, bool whole,
                                              bool check) {
  HitReads reads;
  if (places.empty()) return std::optional<HitReads>(std::move(reads));
  const auto many_read = [&](std::size_t read) {
    return read >= kReadHitsToGiveBack && read * 4 >= v.records.size();
  };
  // Whether the view now holds every hit this search read from the map,
  // and whether the whole map goes after the reads.
  bool all_kept = whole;
  bool whole_map = false;
  // Those the view's searches read before are taken as they were.
  std::vector<std::size_t> unread;
  if (whole) {
    reads.resize(places.size());
    for (std::size_t k = 0; k < places.size(); ++k) {
      reads[k] = v.kept_read(places[k]);
      if (!reads[k]) unread.push_back(k);
    }
    if (unread.empty()) return std::optional<HitReads>(std::move(reads));
  }
  {
    auto snapshot = LibrarySnapshot::load(db);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // The view's slots are the cache's no longer.
    if (snapshot->slot_clears() != v.order->slot_clears) {
      if (check) return std::optional<HitReads>{};
    }
    const bool same_slots = snapshot->slot_clears() == v.order->slot_clears;
    if (!whole) reads.reserve(places.size());
    const std::size_t count = whole ? unread.size() : places.size();
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t i = whole ? places[unread[n]] : places[n];
      const SearchOrder::Slot& slot = v.order->slots[v.slot_at[i]];
      const SearchRecord& record = *v.records[i];
      LibraryCache::Derived& derived =
          same_slots ? *slot.derived : snapshot->slot(slot.snippet_key());
      if (check && derived.search.get() != &record) return std::optional<HitReads>{};
      if (whole) {
        auto live = snapshot->whole_snippet(slot.snippet_key(), derived);
        // A text the view read that does not read now was written since.
        if (!live && live.error().kind != DbError::Kind::Serialization) {
          return std::unexpected(std::move(live.error()));
        }
        if (!live) live = std::shared_ptr<const LiveSnippet>{};
        // The texts the view tested: a write the cache has not been told
        // of yet is read here, and the slot does not show it.
        if (!*live || !record.made_of(**live)) {
          if (check) return std::optional<HitReads>{};
          all_kept = false;
          continue;
        }
        all_kept = v.keep_read(i, *live) && all_kept;
        reads[unread[n]] = std::move(*live);
        continue;
      }
      auto snippet = snapshot->owned_record<Snippet>(slot.snippet_key());
      if (!snippet && snippet.error().kind != DbError::Kind::Serialization) {
        return std::unexpected(std::move(snippet.error()));
      }
      if (!snippet) snippet = std::optional<Snippet>{};
      if (!*snippet || (*snippet)->flag == tvl_models::kSnippetDeletedLocally) {
        if (check) return std::optional<HitReads>{};
        reads.emplace_back();
        continue;
      }
      auto read = std::make_shared<LiveSnippet>();
      read->snippet = std::move(**snippet);
      // The live files' keys, as the whole read lists them.
      read->snippet.files.clear();
      read->snippet.files.reserve(record.files);
      PackedKeys keys = record.keys();
      for (std::size_t j = 0; j < record.files; ++j) read->snippet.files.push_back(keys.next());
      reads.push_back(std::move(read));
    }
    // Where the view now holds the read of every hit read here, no search
    // on it reads them from the map again, and the pages they brought in
    // go: the system maps each page touched with the neighbours of its
    // block, so each hit brought in far more than its own records (8.6 MiB
    // for twenty hits at 100,000 snippets, the tree's pages above them
    // included, held for as long as the view was). The first reads for a
    // view just made of the whole library give the whole map back (below);
    // later ones the blocks their texts lie in, now, inside the read that
    // handed the texts out, leaving the other readers' pages. A failure
    // only leaves them mapped.
    whole_map = many_read(count) || (whole && all_kept && v.first_reads_give_back_the_map());
    if (whole && all_kept && !whole_map) {
      std::vector<std::string_view> texts;
      for (const std::size_t k : unread) {
        const SearchOrder::Slot& slot = v.order->slots[v.slot_at[places[k]]];
        const auto add = [&](std::string_view key) {
          if (auto text = snapshot->get(key); text && *text) texts.push_back(**text);
        };
        add(slot.snippet_key());
        for (const File& f : reads[k]->files) add(f.key);
      }
      (void)detail_state(db).store->unmap_pages_of(texts, kFaultAroundBlock);
    }
  }
  // The snapshot has ended: its read must not hold the pages. Also where
  // the hits are a good part of the library, which their reads map in.
  if (whole_map) (void)detail_state(db).store->unmap_pages();
  return std::optional<HitReads>(std::move(reads));
}

// The places in `v` of the snippets that match, in order, at most `most`.
DbResult<std::vector<std::size_t>> matching_places(const SearchView& v, std::string_view keyword,
                                                   const std::optional<SearchFilter>& filter,
                                                   std::uint64_t most) {
  std::vector<std::size_t> hits;
  const auto& records = v.records;
  if (keyword.empty()) {
    // Every snippet is a hit.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(most, records.size()));
    hits.resize(count);
    for (std::size_t i = 0; i < count; ++i) hits[i] = i;
    return hits;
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
  const bool by_field = prefilter.by_field();
  const auto full = [&] { return hits.size() >= most; };
  // The records are taken a run at a time: first those the view's block
  // lets through, read in order, then each of those, whose texts lie all
  // over the heap and are asked for a few ahead so that their reads
  // overlap.
  constexpr std::size_t kRun = 256;
  std::vector<std::pair<std::size_t, bool>> candidates;  // place, whether its snippet may match
  candidates.reserve(std::min(kRun, records.size()));
  // A record over the trigger list's entries reads its texts through them.
  const auto texts_of = [&](std::size_t k) -> const void* {
    const SearchRecord& r = *records[candidates[k].first];
    const TriggerEntry* over = r.entries();
    return over != nullptr ? static_cast<const void*>(over) : r.texts.data();
  };
  for (std::size_t first = 0; first < records.size() && !full(); first += kRun) {
    candidates.clear();
    for (std::size_t i = first; i < std::min(records.size(), first + kRun); ++i) {
      if (const std::uint64_t* ahead = prefilter.ahead(i + 16)) __builtin_prefetch(ahead);
      const bool snippet = prefilter.snippet_may_match(i);
      if (snippet || name_hit(i)) candidates.emplace_back(i, snippet);
    }
    // Where every content in scope is read (ignoring case), all lines of
    // a record's texts; else their start, where the short fields lie.
    const bool reads_all = (folded && matcher.tests_contents()) || (!by_field && !folded);
    for (std::size_t k = 0; k < candidates.size() && !full(); ++k) {
      if (k + 8 < candidates.size()) __builtin_prefetch(records[candidates[k + 8].first].get());
      if (k + 4 < candidates.size()) {
        const std::size_t ahead = candidates[k + 4].first;
        __builtin_prefetch(v.exact_fields.at(ahead));
        if (v.shorts_packed) __builtin_prefetch(v.short_texts.at(ahead));
        __builtin_prefetch(texts_of(k + 4));
      }
      if (reads_all && k + 2 < candidates.size()) {
        const RecordTexts& texts = records[candidates[k + 2].first]->texts;
        for (std::size_t line = 64; line < texts.size(); line += 64) {
          __builtin_prefetch(texts.data() + line);
        }
      }
      const auto [i, snippet] = candidates[k];
      if (!snippet) {
        prefilter.none_may_match();
      } else if (!prefilter.fields_may_match(i) && !name_hit(i)) {
        continue;
      }
      const std::string* name = matcher.tests_group_names() ? v.group_name(i) : nullptr;
      const SearchRecord& record = *records[i];
      const auto content = [&](std::size_t j) { return record.content(j); };
      const bool hit = v.with_short_of(i, [&](auto texts) {
        if (by_field) return matcher.matches_by_field(texts, prefilter.may(), content, name);
        if (folded) {
          return matcher.matches_folded(texts, !snippet, record.lowers_to_ascii, content, name,
                                        name ? &(*titles)[static_cast<std::size_t>(v.group_of[i])] : nullptr);
        }
        return matcher.matches(record, name);
      });
      if (hit) hits.push_back(i);
    }
  }
  return hits;
}

// The places `matching_places` finds, with the hits read as `read_places`
// reads them, from one view whose hits had not changed when they were
// read (after `kSearchTries` views, those that had, null).
// Without a view (`first_snippets_without_a_view`), the reads alone.
struct FoundHits {
  std::shared_ptr<const SearchView> view;
  std::vector<std::size_t> places;
  HitReads reads;  // of `places` from `read_from` on
  bool without_root = false;  // where there is no view
  bool has_root() const { return view ? view->has_root() : !without_root; }
};

// The hits read without a view, from `read_from` on.
FoundHits found_without_a_view(const FirstSnippets& first, std::size_t read_from) {
  const auto& reads = first.reads;
  const auto from = reads.begin() + static_cast<std::ptrdiff_t>(std::min(read_from, reads.size()));
  return FoundHits{.view = nullptr, .places = {}, .reads = HitReads(from, reads.end()), .without_root = !first.has_root};
}

// The kept answer of the search for the first `most` hits of `keyword`
// under `filter`, where nothing was written since it was read (`written`
// is the count now) and the account is the same; none otherwise, and one
// kept that no longer holds goes.
std::shared_ptr<const FewHitsAnswer> kept_answer(detail::DatabaseState& state, std::string_view keyword,
                                                 const std::optional<SearchFilter>& filter, std::uint64_t most,
                                                 const std::string& user_id, std::uint64_t written) {
  std::shared_ptr<const FewHitsAnswer> kept;
  std::lock_guard lock(state.few_hits_answer_mutex);
  kept = state.few_hits_answer;
  if (!kept) return nullptr;
  if (kept->write_count != written || kept->user_id != user_id) {
    state.few_hits_answer.reset();
    return nullptr;
  }
  if (kept->most != most || kept->keyword != keyword || kept->filter != filter) return nullptr;
  return kept;
}

// Keeps `answer` for the same search asked again, in place of the last
// one, unless a write came since it was read.
void keep_answer(detail::DatabaseState& state, std::shared_ptr<const FewHitsAnswer> answer) {
  std::lock_guard lock(state.few_hits_answer_mutex);
  // A write counts itself before it lets the kept answer go: one read
  // before that count is not kept, and one kept before it goes with it.
  if (answer->write_count == state.write_count.load()) state.few_hits_answer.swap(answer);
}

// An empty search for fewer hits than this, with no current view held,
// reads them without making one; so does one of a word in a large library
// with no view held at all (`few_hits_without_a_view`).
constexpr std::uint64_t kMostHitsWithoutAView = 2'048;
DbResult<FoundHits> found_hits(const Database& db, std::string_view keyword,
                               const std::optional<SearchFilter>& filter, std::uint64_t most,
                               std::size_t read_from, bool whole) {
  if (keyword.empty() && whole && most <= kMostHitsWithoutAView) {
    auto first = first_snippets_without_a_view(db, static_cast<std::size_t>(most));
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) return found_without_a_view(**first, read_from);
  }
  // A search that tests no content is served by a view without them; so
  // is the empty one, which tests no text at all: the search window's
  // start list, asked as its page loads at start-up, made a view of every
  // content, whose texts and signatures alone were 113 MiB at 100,000
  // snippets (31 without), held for the quiet after it.
  const bool contents = !keyword.empty() && filter.value_or(SearchFilter{}).fields().content;
  if (!keyword.empty() && whole && most <= kMostHitsWithoutAView) {
    // Asked again while nothing was written, the same search is answered
    // as it was: a walk of the first windows parsed some 64 records each
    // time (0.6 ms at 50,000 snippets, where a held view answers in 0.09).
    detail::DatabaseState& state = detail_state(db);
    const std::uint64_t written = state.write_count.load();
    std::string user_id = db.get_user_id();
    if (auto kept = kept_answer(state, keyword, filter, most, user_id, written)) {
      return found_without_a_view(kept->found, read_from);
    }
    auto few = few_hits_without_a_view(db, contents, most, [&](const SearchView& window, std::uint64_t left) {
      return matching_places(window, keyword, filter, left);
    });
    if (!few) return std::unexpected(std::move(few.error()));
    if (*few) {
      auto answer = std::make_shared<const FewHitsAnswer>(FewHitsAnswer{.keyword = std::string(keyword),
                                                                        .filter = filter,
                                                                        .most = most,
                                                                        .user_id = std::move(user_id),
                                                                        .write_count = written,
                                                                        .found = std::move(**few)});
      FoundHits found = found_without_a_view(answer->found, read_from);
      keep_answer(state, std::move(answer));
      return found;
    }
  }
  for (int attempt = 1;; ++attempt) {
    auto view = search_view(db, contents);
    if (!view) return std::unexpected(std::move(view.error()));
    FoundHits found{std::move(*view), {}, {}};
    if (!found.view->has_root()) return found;
    auto places = matching_places(*found.view, keyword, filter, most);
    if (!places) return std::unexpected(std::move(places.error()));
    found.places = std::move(*places);
    const std::span<const std::size_t> wanted =
        std::span(found.places).subspan(std::min(read_from, found.places.size()));
    auto reads = read_places(db, *found.view, wanted, whole, attempt < kSearchTries);
    if (!reads) return std::unexpected(std::move(reads.error()));
    if (!*reads) continue;
    found.reads = std::move(**reads);
    return found;
  }
}

}  // namespace

std::vector<SnippetWithFiles> SearchHits::copies() const {
  std::vector<SnippetWithFiles> out;
  out.reserve(hits_.size());
  for (const Hit& hit : hits_) out.push_back({*hit.snippet, *hit.files});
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
  const std::uint64_t most =
      window.limit && *window.limit <= std::numeric_limits<std::uint64_t>::max() - window.offset
          ? window.offset + *window.limit
          : std::numeric_limits<std::uint64_t>::max();
  // Those before the window are read only to be shown to `passed`.
  const auto read_from = static_cast<std::size_t>(
      passed ? 0 : std::min<std::uint64_t>(window.offset, std::numeric_limits<std::size_t>::max()));
  auto found = found_hits(whole(this), keyword, filter, most, read_from, true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->has_root()) {
    orvane_utils::log::warn(kSearchTarget, "[Search] root_group not found for user_id={}",
                            found->view ? found->view->user_id : user_id);
    return SearchHits{};
  }
  if (const SearchView* v = found->view.get()) {
    orvane_utils::log::debug(kSearchTarget, "[Search] root_group found: key={}",
                             keys::root_group(v->user_id));
    orvane_utils::log::debug(kSearchTarget, "[Search] all_snippets count before filter: {}",
                             v->gathered);
    orvane_utils::log::debug(kSearchTarget, "[Search] snippets count after filter: {}",
                             v->records.size());
  }

  SearchHits answer;
  auto reads = std::make_shared<HitReads>(std::move(found->reads));
  // Each read before the window is shown to `passed`, the window's kept.
  std::uint64_t place = read_from;
  for (const auto& hit : *reads) {
    if (!hit) continue;
    if (place++ < window.offset) {
      passed(hit->snippet, hit->files);
      continue;
    }
    answer.hits_.push_back({&hit->snippet, &hit->files});
  }
  answer.held_ = std::move(reads);
  return answer;
}

DbResult<std::vector<Snippet>> Library::search_snippets(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  // A hit found by its texts is read whole, so that they are checked.
  auto found = found_hits(whole(this), keyword, filter, std::numeric_limits<std::uint64_t>::max(),
                          0, !keyword.empty());
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<Snippet> snippets;
  snippets.reserve(found->reads.size());
  for (const auto& read : found->reads) {
    if (read) snippets.push_back(read->snippet);
  }
  return snippets;
}

DbResult<std::vector<File>> Library::search_files(std::string_view keyword) const {
  const FoldedNeedle needle(text::to_lower(keyword));
  for (int attempt = 1;; ++attempt) {
    // A file is found by its content too.
    auto view = search_view(whole(this), true);
    if (!view) return std::unexpected(std::move(view.error()));
    const SearchView& v = **view;
    // The place and file of each file that matches, read once all are found.
    std::vector<std::pair<std::size_t, std::size_t>> matched;
    std::unordered_set<std::string> seen;
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < v.records.size(); ++i) {
      const SearchRecord& r = *v.records[i];
      r.fields(fields);
      PackedKeys keys = r.keys();
      for (std::size_t j = 0; j < r.files; ++j) {
        // A file is listed at its first place, whether or not it matches there.
        if (!seen.insert(keys.next()).second) continue;
        const bool lowering = !keyword.empty() && r.lowers_to_ascii;
        if (keyword.empty() || needle.in(fields[1 + 3 * j], lowering) ||
            needle.in(fields[2 + 3 * j], lowering) || needle.in(fields[3 + 3 * j], lowering)) {
          matched.emplace_back(i, j);
        }
      }
    }
    std::vector<std::size_t> places;
    places.reserve(matched.size());
    for (const auto& [i, j] : matched) {
      if (places.empty() || places.back() != i) places.push_back(i);
    }
    auto reads = read_places(whole(this), v, places, true, attempt < kSearchTries);
    if (!reads) return std::unexpected(std::move(reads.error()));
    if (!*reads) continue;
    // Each read's live files are the record's, in its order.
    std::vector<File> files;
    files.reserve(matched.size());
    std::size_t read = 0;
    for (std::size_t k = 0; k < matched.size(); ++k) {
      if (k > 0 && matched[k].first != matched[k - 1].first) ++read;
      if ((**reads)[read] == nullptr) continue;
      const auto& live_files = (**reads)[read]->files;
      const std::string key = v.records[matched[k].first]->file_key(matched[k].second);
      const auto file = std::find_if(live_files.begin(), live_files.end(),
                                     [&](const File& f) { return f.key == key; });
      if (file != live_files.end()) files.push_back(*file);
    }
    return files;
  }
}

void Library::prepare_search() const { prepare_search_view(whole(this)); }

void Library::search_place_closed() const { restart_search_view_quiet(whole(this)); }

}  // namespace tvl_db
