#include "fillin_core/nested.h"

#include <algorithm>
#include <vector>

#include "fillin_core/parser.h"
#include "unicode.h"

namespace fillin_core::nested {

namespace {

struct Resolution {
  const SnippetLookup& lookup;
  const Limits& limits;
  std::vector<std::string> path;
  // Bytes of content read so far. Inclusions that resolve to little text can
  // still multiply the work (a thousand tokens naming a snippet with a
  // thousand tokens, and so on): the same budget, many times over, bounds it.
  std::size_t work = 0;
};

constexpr std::size_t kWorkFactor = 64;

std::expected<std::string, NestedSnippetError> resolve_inner(std::string_view text,
                                                            Resolution& r, std::size_t depth) {
  if (text.find("%s:") == std::string_view::npos) return std::string(text);
  auto tokens = parser::parse_variables(text);
  std::erase_if(tokens, [](const FillInVariable& v) { return v.varType != FillInType::snippet; });
  if (tokens.empty()) return std::string(text);
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const FillInVariable& a, const FillInVariable& b) { return a.start > b.start; });

  std::string result(text);
  using Kind = NestedSnippetError::Kind;
  for (const auto& token : tokens) {
    std::string abbr = snippet_abbr(token);
    if (abbr.empty()) return std::unexpected(NestedSnippetError{Kind::NotFound, {}});
    if (std::find(r.path.begin(), r.path.end(), abbr) != r.path.end()) {
      return std::unexpected(NestedSnippetError{Kind::Cycle, std::move(abbr)});
    }
    if (depth >= r.limits.max_depth) {
      return std::unexpected(NestedSnippetError{Kind::TooDeep, std::move(abbr)});
    }
    const auto content = r.lookup.find(abbr);
    if (!content) return std::unexpected(NestedSnippetError{Kind::NotFound, std::move(abbr)});

    r.work += content->size() + 1;
    if (r.work > r.limits.output_budget * kWorkFactor) {
      return std::unexpected(NestedSnippetError{Kind::TooLarge, std::move(abbr)});
    }
    r.path.push_back(abbr);
    auto inner = resolve_inner(*content, r, depth + 1);
    r.path.pop_back();
    if (!inner) return inner;

    const std::string converted = parser::apply_case_format(*inner, token.format);
    const std::size_t from = parser::char_to_byte_offset(result, token.start);
    const std::size_t to = parser::char_to_byte_offset(result, token.end);
    const bool grows = converted.size() > to - from;
    if (grows && result.size() - (to - from) + converted.size() > r.limits.output_budget) {
      return std::unexpected(NestedSnippetError{Kind::TooLarge, std::move(abbr)});
    }
    result.replace(from, to - from, converted);
  }
  return result;
}

}  // namespace

void SnippetTable::add(std::string abbr, std::string content) {
  if (abbr.empty()) return;
  table_.try_emplace(std::move(abbr), std::move(content));
}

std::optional<std::string_view> SnippetTable::find(std::string_view abbr) const {
  const auto it = table_.find(abbr);
  if (it == table_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::string NestedSnippetError::text() const {
  switch (kind) {
    case Kind::NotFound: return "nested snippet not found: " + abbr;
    case Kind::Cycle: return "nested snippet cycle: " + abbr;
    case Kind::TooDeep: return "nested snippet too deep: " + abbr;
    case Kind::TooLarge: return "nested snippet too large: " + abbr;
  }
  return {};
}

std::string snippet_abbr(const FillInVariable& token) {
  if (token.varType != FillInType::snippet) return {};
  if (token.key && !token.key->empty()) return *token.key;
  if (!token.name.empty() && !token.name.starts_with("var_")) return token.name;
  std::string_view raw = token.raw;
  while (raw.starts_with('%')) raw.remove_prefix(1);
  while (raw.ends_with('%')) raw.remove_suffix(1);
  if (raw.starts_with("s:")) raw.remove_prefix(2);
  raw = raw.substr(0, raw.find('&'));
  return std::string(unicode::trim(raw));
}

std::expected<std::string, NestedSnippetError> resolve_nested_snippets(std::string_view text,
                                                                       const SnippetLookup& lookup,
                                                                       const Limits& limits) {
  Resolution r{lookup, limits, {}, 0};
  return resolve_inner(text, r, 0);
}

}  // namespace fillin_core::nested
