// Library search: a full walk of the current tree and the shared copies,
// each record tested in memory. No index: the library is small enough to
// walk per keystroke, and a walk never returns stale results.

#include <re2/re2.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "orvane_utils/log.h"
#include "tree_walk.h"
#include "unicode_text.h"

namespace tvl_db {
namespace {

constexpr std::string_view kTarget = "tvl_db::search";

// The shared copies as the snippet search and the file search add them: the
// snippets under each stored shared group, in shared-id order.
DbResult<void> append_shared(const Database& db, const std::vector<Group>& groups,
                             std::vector<LiveSnippet>& out) {
  for (const auto& group : groups) {
    if (!keys::is_shared_group(group.key)) continue;
    auto snippets = live_snippets_under(db, group.key, nullptr);
    if (!snippets) return std::unexpected(std::move(snippets.error()));
    for (auto& s : *snippets) out.push_back(std::move(s));
  }
  return {};
}

void drop_deleted(std::vector<LiveSnippet>& snippets) {
  std::erase_if(snippets, [](const LiveSnippet& s) {
    return s.snippet.flag == tvl_models::kSnippetDeletedLocally;
  });
}

// The visible snippets of the current tree followed by the shared copies;
// none (and no error) without a root group.
DbResult<std::optional<std::vector<LiveSnippet>>> gather(const Database& db,
                                                        const std::string& root_key) {
  auto root = db.get_group(root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return std::optional<std::vector<LiveSnippet>>{};
  auto shared_ids = db.active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
  auto snippets = live_snippets_under(db, root_key, &*shared_ids);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  auto shared = db.get_shared_groups();
  if (!shared) return std::unexpected(std::move(shared.error()));
  if (auto done = append_shared(db, *shared, *snippets); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::optional<std::vector<LiveSnippet>>{std::move(*snippets)};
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

  // Whether the file fields decide the match (so files are needed first).
  bool needs_files() const {
    return fields_.filename || fields_.abbr || fields_.content || !filter_.include_files.empty() ||
           !filter_.exclude_files.empty();
  }

  bool matches(const Snippet& snippet, const std::vector<File>& files,
               const std::string* group_name) const {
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
    if (fields_.description && test(snippet.description)) return true;
    for (const auto& f : files) {
      if (fields_.filename && test(f.filename)) return true;
      if (fields_.abbr && test(f.abbr)) return true;
      if (fields_.content && test(f.content)) return true;
    }
    return fields_.group_name && group_name != nullptr && test(*group_name);
  }

 private:
  bool test(const std::string& field) const {
    if (re_) return RE2::PartialMatch(field, *re_);
    if (filter_.ignore_case) return text::to_lower(field).find(needle_) != std::string::npos;
    return field.find(needle_) != std::string::npos;
  }

  const SearchFilter& filter_;
  SearchFilter::Fields fields_;
  std::unique_ptr<RE2> re_;
  std::string needle_;
};

}  // namespace

DbResult<std::vector<SnippetWithFiles>> Database::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  const std::string user_id = get_user_id();
  orvane_utils::log::debug(kTarget, "[Search] search_snippets: user_id={}, keyword={}", user_id,
                           keyword);
  const std::string root_key = keys::root_group(user_id);
  auto root = get_group(root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) {
    orvane_utils::log::warn(kTarget, "[Search] root_group not found for user_id={}", user_id);
    return std::vector<SnippetWithFiles>{};
  }
  orvane_utils::log::debug(kTarget, "[Search] root_group found: key={}", root_key);

  auto shared_ids = active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
  auto snippets = live_snippets_under(*this, root_key, &*shared_ids);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  // The groups below the root, then the shared copies: the owners of group
  // names, parents before children.
  auto groups = get_groups();
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (!groups->empty()) groups->pop_back();  // the root names no snippet
  auto shared = get_shared_groups();
  if (!shared) return std::unexpected(std::move(shared.error()));
  for (auto& g : *shared) groups->push_back(std::move(g));
  if (auto done = append_shared(*this, *groups, *snippets); !done) {
    return std::unexpected(std::move(done.error()));
  }
  orvane_utils::log::debug(kTarget, "[Search] all_snippets count before filter: {}",
                           snippets->size());
  drop_deleted(*snippets);
  orvane_utils::log::debug(kTarget, "[Search] snippets count after filter: {}", snippets->size());

  std::unordered_map<std::string_view, const std::string*> group_names;
  for (const auto& g : *groups) {
    for (const auto& child : g.children) {
      if ((child.size() > 10 && keys::is_snippet(child)) ||
          (child.size() > 17 && keys::is_shared_snippet(child))) {
        group_names.try_emplace(child, &g.title);
      }
    }
  }

  std::vector<SnippetWithFiles> results;
  if (keyword.empty()) {
    results.reserve(snippets->size());
    for (auto& s : *snippets) results.push_back({std::move(s.snippet), std::move(s.files)});
    return results;
  }

  const SearchFilter resolved = filter.value_or(SearchFilter{});
  std::unique_ptr<RE2> re;
  if (resolved.use_regex) {
    const std::string_view trimmed = text::trim(resolved.regex_pattern);
    auto compiled = compile(trimmed.empty() ? std::string(keyword) : std::string(trimmed),
                            resolved.ignore_case);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    re = std::move(*compiled);
  }
  const Matcher matcher(resolved, keyword, std::move(re));
  static const std::vector<File> kNoFiles;
  const bool files_first = matcher.needs_files();
  for (auto& s : *snippets) {
    const auto name = group_names.find(s.snippet.key);
    const std::string* group_name = name == group_names.end() ? nullptr : name->second;
    if (matcher.matches(s.snippet, files_first ? s.files : kNoFiles, group_name)) {
      results.push_back({std::move(s.snippet), std::move(s.files)});
    }
  }
  return results;
}

DbResult<std::vector<Snippet>> Database::search_snippets(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  if (!keyword.empty()) {
    auto found = search_snippets_with_files(keyword, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<Snippet> snippets;
    snippets.reserve(found->size());
    for (auto& s : *found) snippets.push_back(std::move(s.snippet));
    return snippets;
  }
  auto gathered = gather(*this, keys::root_group(get_user_id()));
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  if (!*gathered) return std::vector<Snippet>{};
  drop_deleted(**gathered);
  return snippets_of(std::move(**gathered));
}

DbResult<std::vector<File>> Database::search_files(std::string_view keyword) const {
  auto gathered = gather(*this, keys::root_group(get_user_id()));
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  std::vector<File> files;
  if (!*gathered) return files;
  drop_deleted(**gathered);
  std::unordered_set<std::string> seen;
  for (auto& s : **gathered) {
    for (auto& f : s.files) {
      if (seen.insert(f.key).second) files.push_back(std::move(f));
    }
  }
  if (keyword.empty()) return files;
  const std::string needle = text::to_lower(keyword);
  std::erase_if(files, [&](const File& f) {
    return text::to_lower(f.content).find(needle) == std::string::npos &&
           text::to_lower(f.filename).find(needle) == std::string::npos &&
           text::to_lower(f.abbr).find(needle) == std::string::npos;
  });
  return files;
}

}  // namespace tvl_db
