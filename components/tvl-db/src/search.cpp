// Library search: a full walk of the current tree and the shared copies,
// each record tested in memory. No index: the library is small enough to
// walk per keystroke, and a walk never returns stale results.

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "library_snapshot.h"
#include "orvane_utils/log.h"
#include "tree_walk.h"
#include "orvane_utils/text.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

constexpr std::string_view kTarget = "tvl_db::search";

// The shared copies as the searches add them: the snippets under each
// stored shared group, in shared-id order.
template <class Source>
DbResult<void> append_shared(const Source& source, const std::vector<Group>& groups,
                             std::vector<LiveSnippet>& out) {
  for (const auto& group : groups) {
    if (!keys::is_shared_group(group.key)) continue;
    auto snippets = live_snippets_under(source, group.key, nullptr);
    if (!snippets) return std::unexpected(std::move(snippets.error()));
    for (auto& s : *snippets) out.push_back(std::move(s));
  }
  return {};
}

}  // namespace

// What every search walks: the visible snippets of the current tree, then
// those of the shared copies, with their live files; deletion markers
// removed. Immutable once built.
struct SearchView {
  std::uint64_t write_count = 0;
  std::string user_id;
  bool has_root = false;
  std::size_t gathered = 0;  // before the deletion markers were removed
  std::vector<LiveSnippet> snippets;
  // The groups below the root, then the shared copies: the owners of group
  // names, parents before children; the first group that lists a snippet
  // names it. The map points into `groups`.
  std::vector<Group> groups;
  // The name of the group that names each snippet, by position in
  // `snippets`; null where no group lists it. Points into `groups`.
  std::vector<const std::string*> group_names;

  // The fields in lower case, made by the first search that ignores case
  // and kept with the view, so that a keystroke does not fold the library.
  struct Folded {
    std::string description;
    std::string group_name;
    std::vector<std::array<std::string, 3>> files;  // filename, abbreviation, content
  };
  const std::vector<Folded>& folded() const {
    std::call_once(folded_once_, [this] {
      folded_.reserve(snippets.size());
      for (std::size_t i = 0; i < snippets.size(); ++i) {
        Folded f{text::to_lower(snippets[i].snippet.description),
                 group_names[i] ? text::to_lower(*group_names[i]) : std::string(),
                 {}};
        f.files.reserve(snippets[i].files.size());
        for (const auto& file : snippets[i].files) {
          f.files.push_back({text::to_lower(file.filename), text::to_lower(file.abbr),
                             text::to_lower(file.content)});
        }
        folded_.push_back(std::move(f));
      }
    });
    return folded_;
  }

 private:
  mutable std::once_flag folded_once_;
  mutable std::vector<Folded> folded_;
};

namespace {

DbResult<std::shared_ptr<const SearchView>> search_view(const Database& db) {
  detail::DatabaseState& state = detail_state(db);
  // Held while building, so that concurrent keystrokes wait for one walk
  // instead of each making its own.
  std::lock_guard lock(state.search_view_mutex);
  const std::string user_id = db.get_user_id();
  // Read before the walk: a write during the walk makes the view stale.
  const std::uint64_t write_count = state.write_count.load();
  if (state.search_view && state.search_view->write_count == write_count &&
      state.search_view->user_id == user_id) {
    return state.search_view;
  }

  auto view = std::make_shared<SearchView>();
  view->write_count = write_count;
  view->user_id = user_id;
  auto snapshot = LibrarySnapshot::load(db);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const std::string root_key = keys::root_group(user_id);
  auto root = read_record<Group>(*snapshot, root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (*root) {
    view->has_root = true;
    auto shared_ids = db.active_shared_server_ids();
    if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
    auto snippets = live_snippets_under(*snapshot, root_key, &*shared_ids);
    if (!snippets) return std::unexpected(std::move(snippets.error()));
    view->snippets = std::move(*snippets);
    auto groups = groups_below(*snapshot, std::move(**root));
    if (!groups) return std::unexpected(std::move(groups.error()));
    view->groups = std::move(*groups);
    for (const auto& id : *shared_ids) {
      const std::string key = std::string(tvl_models::kSharedGroupKeyPrefix) + id;
      auto shared = read_record<Group>(*snapshot, key);
      if (!shared) {
        if (skip_unreadable(*snapshot, key, shared.error())) continue;
        return std::unexpected(std::move(shared.error()));
      }
      if (*shared) view->groups.push_back(std::move(**shared));
    }
    if (auto done = append_shared(*snapshot, view->groups, view->snippets); !done) {
      return std::unexpected(std::move(done.error()));
    }
    view->gathered = view->snippets.size();
    std::erase_if(view->snippets, [](const LiveSnippet& s) {
      return s.snippet.flag == tvl_models::kSnippetDeletedLocally;
    });
    std::unordered_map<std::string_view, const std::string*> names;
    for (const auto& g : view->groups) {
      for (const auto& child : g.children) {
        if ((child.size() > 10 && keys::is_snippet(child)) ||
            (child.size() > 17 && keys::is_shared_snippet(child))) {
          names.try_emplace(child, &g.title);
        }
      }
    }
    view->group_names.reserve(view->snippets.size());
    for (const auto& s : view->snippets) {
      const auto name = names.find(s.snippet.key);
      view->group_names.push_back(name == names.end() ? nullptr : name->second);
    }
  }
  state.search_view = std::move(view);
  return state.search_view;
}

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

class Matcher {
 public:
  Matcher(const SearchFilter& filter, std::string_view keyword, std::unique_ptr<RE2> re)
      : filter_(filter),
        fields_(filter.fields()),
        re_(std::move(re)),
        needle_(filter.ignore_case ? text::to_lower(keyword) : std::string(keyword)) {}

  // Whether the view's lower-case fields serve the test.
  bool wants_folded() const { return !re_ && filter_.ignore_case; }

  // `folded` is the snippet's lower-case fields when `wants_folded`.
  bool matches(const LiveSnippet& s, const std::string* group_name,
               const SearchView::Folded* folded) const {
    const auto& files = s.files;
    if (!filter_.include_files.empty() &&
        std::none_of(files.begin(), files.end(), [&](const File& f) {
          return f.filename.find(filter_.include_files) != std::string::npos;
        })) {
      return false;
    }
    if (!filter_.exclude_files.empty() &&
        std::any_of(files.begin(), files.end(), [&](const File& f) {
          return f.filename.find(filter_.exclude_files) != std::string::npos;
        })) {
      return false;
    }
    if (folded) {
      if (fields_.description && holds(folded->description)) return true;
      for (const auto& f : folded->files) {
        if ((fields_.filename && holds(f[0])) || (fields_.abbr && holds(f[1])) ||
            (fields_.content && holds(f[2]))) {
          return true;
        }
      }
      return fields_.group_name && group_name != nullptr && holds(folded->group_name);
    }
    if (fields_.description && test(s.snippet.description)) return true;
    for (const auto& f : files) {
      if (fields_.filename && test(f.filename)) return true;
      if (fields_.abbr && test(f.abbr)) return true;
      if (fields_.content && test(f.content)) return true;
    }
    return fields_.group_name && group_name != nullptr && test(*group_name);
  }

 private:
  bool holds(const std::string& field) const { return field.find(needle_) != std::string::npos; }

  bool test(const std::string& field) const {
    if (re_) return RE2::PartialMatch(field, *re_);
    if (filter_.ignore_case) return holds(text::to_lower(field));
    return holds(field);
  }

  const SearchFilter& filter_;
  SearchFilter::Fields fields_;
  std::unique_ptr<RE2> re_;
  std::string needle_;
};

}  // namespace

DbResult<std::vector<SnippetWithFiles>> Library::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  const std::string user_id = whole(this).get_user_id();
  orvane_utils::log::debug(kTarget, "[Search] search_snippets: user_id={}, keyword={}", user_id,
                           keyword);
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  const SearchView& v = **view;
  if (!v.has_root) {
    orvane_utils::log::warn(kTarget, "[Search] root_group not found for user_id={}", v.user_id);
    return std::vector<SnippetWithFiles>{};
  }
  orvane_utils::log::debug(kTarget, "[Search] root_group found: key={}",
                           keys::root_group(v.user_id));
  orvane_utils::log::debug(kTarget, "[Search] all_snippets count before filter: {}", v.gathered);
  orvane_utils::log::debug(kTarget, "[Search] snippets count after filter: {}", v.snippets.size());

  std::vector<SnippetWithFiles> results;
  if (keyword.empty()) {
    results.reserve(v.snippets.size());
    for (const auto& s : v.snippets) results.push_back({s.snippet, s.files});
    return results;
  }

  const SearchFilter resolved = filter.value_or(SearchFilter{});
  std::unique_ptr<RE2> re;
  if (resolved.use_regex) {
    // Compiled before any snippet is tested, so a bad pattern always fails.
    const std::string_view trimmed = text::trim(resolved.regex_pattern);
    auto compiled = compile(trimmed.empty() ? std::string(keyword) : std::string(trimmed),
                            resolved.ignore_case);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    re = std::move(*compiled);
  }
  const Matcher matcher(resolved, keyword, std::move(re));
  const std::vector<SearchView::Folded>* folded = matcher.wants_folded() ? &v.folded() : nullptr;
  for (std::size_t i = 0; i < v.snippets.size(); ++i) {
    const auto& s = v.snippets[i];
    if (matcher.matches(s, v.group_names[i], folded ? &(*folded)[i] : nullptr)) {
      results.push_back({s.snippet, s.files});
    }
  }
  return results;
}

DbResult<std::vector<Snippet>> Library::search_snippets(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  if (!keyword.empty()) {
    auto found = search_snippets_with_files(keyword, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<Snippet> snippets;
    snippets.reserve(found->size());
    for (auto& s : *found) snippets.push_back(std::move(s.snippet));
    return snippets;
  }
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  std::vector<Snippet> snippets;
  snippets.reserve((*view)->snippets.size());
  for (const auto& s : (*view)->snippets) snippets.push_back(s.snippet);
  return snippets;
}

DbResult<std::vector<File>> Library::search_files(std::string_view keyword) const {
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  const std::string needle = text::to_lower(keyword);
  const SearchView& v = **view;
  const std::vector<SearchView::Folded>* folded = keyword.empty() ? nullptr : &v.folded();
  std::vector<File> files;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < v.snippets.size(); ++i) {
    for (std::size_t j = 0; j < v.snippets[i].files.size(); ++j) {
      const File& f = v.snippets[i].files[j];
      if (!seen.insert(f.key).second) continue;
      // A file is listed at its first place, whether or not it matches there.
      if (!folded || std::ranges::any_of((*folded)[i].files[j], [&](const std::string& field) {
            return field.find(needle) != std::string::npos;
          })) {
        files.push_back(f);
      }
    }
  }
  return files;
}

}  // namespace tvl_db
