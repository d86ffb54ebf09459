#pragma once

// The test of one snippet against a search: its fields in scope, as the
// filter names them, by the keyword or the user's expression.

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search_view.h"

namespace tvl_db {

class Matcher {
 public:
  Matcher(const SearchFilter& filter, std::string_view keyword, std::unique_ptr<RE2> re,
          const std::string& pattern)
      : filter_(filter),
        fields_(filter.fields()),
        re_(std::move(re)),
        joinable_(re_ && can_join(pattern)),
        needle_(filter.ignore_case ? text::to_lower(keyword) : std::string(keyword)) {}

  // Whether the records' lower-case fields serve the test.
  bool wants_folded() const { return !re_ && filter_.ignore_case; }
  bool tests_group_names() const { return fields_.group_name; }
  const std::string& needle() const { return needle_; }

  // `folded` and `folded_group_name` are the snippet's lower-case fields
  // when `wants_folded`. Every field in scope is tested.
  bool matches(const LiveSnippet& s, const std::string* group_name,
               const SearchRecord::Folded* folded, const std::string* folded_group_name) const {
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
      return fields_.group_name && group_name != nullptr && holds(*folded_group_name);
    }
    // Where the signatures tell which fields may match, `matches_by_field`
    // tests those few alone: joining them all would test every field's bytes.
    if (re_ && joinable_ && !joined_may_match(s)) {
      return fields_.group_name && group_name != nullptr && test(*group_name);
    }
    if (fields_.description && test(s.snippet.description)) return true;
    for (const auto& f : files) {
      if (fields_.filename && test(f.filename)) return true;
      if (fields_.abbr && test(f.abbr)) return true;
      if (fields_.content && test(f.content)) return true;
    }
    return fields_.group_name && group_name != nullptr && test(*group_name);
  }

  // As `matches` where `may` tells which fields may match, the short
  // fields read from `texts` as the view's block holds them; `content(j)`
  // gives file `j`'s content, read only where it may match.
  template <class Content>
  bool matches_by_field(ShortTexts texts, const std::vector<char>& may, Content content,
                        const std::string* group_name) const {
    const std::string_view description = texts.next();
    short_fields_.clear();
    while (!texts.done()) short_fields_.push_back(texts.next());
    const std::size_t files = short_fields_.size() / 2;
    const auto& short_fields = short_fields_;
    // None may match where only the group's name let the snippet through.
    const auto wanted = [&](std::size_t place) { return place < may.size() && may[place] != 0; };
    const auto named = [&](const std::string& part) {
      for (std::size_t j = 0; j < files; ++j) {
        if (short_fields[2 * j].find(part) != std::string_view::npos) return true;
      }
      return false;
    };
    if (!filter_.include_files.empty() && !named(filter_.include_files)) return false;
    if (!filter_.exclude_files.empty() && named(filter_.exclude_files)) return false;
    if (wanted(0) && test(description)) return true;
    for (std::size_t j = 0; j < files; ++j) {
      if (wanted(1 + 3 * j) && test(short_fields[2 * j])) return true;
      if (wanted(2 + 3 * j) && test(short_fields[2 * j + 1])) return true;
      if (wanted(3 + 3 * j) && test(content(j))) return true;
    }
    return fields_.group_name && group_name != nullptr && test(*group_name);
  }

  // Whether a group name alone matches, whatever the snippet's other fields.
  bool name_matches(const std::string& name, const std::string& folded_name) const {
    return wants_folded() ? holds(folded_name) : test(name);
  }

 private:
  bool holds(std::string_view field) const { return field.find(needle_) != std::string_view::npos; }

  // False when the pattern matches none of the snippet's fields in scope:
  // one match over the fields joined by line breaks, where a field's start
  // and end are a line's, instead of one match per field. Whatever the
  // pattern matches in a field alone it matches there too; it may also
  // match across two fields, and then the fields are tested one by one.
  bool joined_may_match(const LiveSnippet& s) const {
    joined_.clear();
    bool any = false;
    const auto join = [&](bool in_scope, const std::string& field) {
      if (!in_scope) return;
      if (any) joined_ += '\n';
      joined_ += field;
      any = true;
    };
    join(fields_.description, s.snippet.description);
    for (const auto& f : s.files) {
      join(fields_.filename, f.filename);
      join(fields_.abbr, f.abbr);
      join(fields_.content, f.content);
    }
    return any && RE2::PartialMatch(joined_, *re_);
  }

  // Whether a match in a field is a match in the fields joined by line
  // breaks. Only the start and end of the whole text tell it from a line's
  // start and end: a pattern that names them (`\A`, `\z`, or `^` and `$`
  // once a flag group turns multi-line matching off) is tested field by
  // field. Anything that looks like them counts, escaped or not.
  static bool can_join(const std::string& pattern) {
    if (pattern.find("\\A") != std::string::npos || pattern.find("\\z") != std::string::npos) {
      return false;
    }
    for (std::size_t at = pattern.find("(?"); at != std::string::npos; at = pattern.find("(?", at + 2)) {
      for (std::size_t i = at + 2; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '-') return false;
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
      }
    }
    return true;
  }

  bool test(std::string_view field) const {
    if (re_) return RE2::PartialMatch(field, *re_);
    if (filter_.ignore_case) return holds(text::to_lower(field));
    return holds(field);
  }

  const SearchFilter& filter_;
  SearchFilter::Fields fields_;
  std::unique_ptr<RE2> re_;
  bool joinable_ = false;
  std::string needle_;
  mutable std::string joined_;  // the last snippet's fields, as `joined_may_match` joined them
  mutable std::vector<std::string_view> short_fields_;  // the last snippet's, by `matches_by_field`
};

}  // namespace tvl_db
