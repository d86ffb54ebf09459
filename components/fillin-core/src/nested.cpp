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
  std::size_t work = 0;  // bytes read and written so far
};

// What one inclusion costs at least, however short its content: about the
// work of parsing its token and looking it up.
constexpr std::size_t kVisitCost = 1024;

std::expected<std::string, NestedSnippetError> resolve_inner(std::string_view text,
                                                            Resolution& r, std::size_t depth) {
  if (text.find("%s:") == std::string_view::npos) return std::string(text);
  auto tokens = parser::parse_variables(text);
  std::erase_if(tokens, [](const FillInVariable& v) { return v.varType != FillInType::snippet; });
  if (tokens.empty()) return std::string(text);
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const FillInVariable& a, const FillInVariable& b) { return a.start > b.start; });

  using Kind = NestedSnippetError::Kind;
  const auto decoded = unicode::decode(text);
  // Tokens are resolved from the last to the first; the pieces are joined
  // once at the end, so each inclusion costs its own length only.
  std::vector<std::pair<const FillInVariable*, std::string>> pieces;
  std::size_t total = text.size();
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

    r.work += content->size() + kVisitCost;
    if (r.work > r.limits.work_budget) {
      return std::unexpected(NestedSnippetError{Kind::TooLarge, std::move(abbr)});
    }
    r.path.push_back(abbr);
    auto inner = resolve_inner(*content, r, depth + 1);
    r.path.pop_back();
    if (!inner) return inner;

    std::string converted = parser::apply_case_format(*inner, token.format);
    const std::size_t from = decoded.offsets[std::min<std::size_t>(token.start, decoded.chars.size())];
    const std::size_t to = decoded.offsets[std::min<std::size_t>(token.end, decoded.chars.size())];
    total = total - (to - from) + converted.size();
    if (total > text.size() && total > r.limits.output_budget) {
      return std::unexpected(NestedSnippetError{Kind::TooLarge, std::move(abbr)});
    }
    r.work += converted.size();
    pieces.emplace_back(&token, std::move(converted));
  }

  std::string result;
  result.reserve(total);
  std::size_t at = 0;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    const std::size_t from = decoded.offsets[std::min<std::size_t>(it->first->start, decoded.chars.size())];
    const std::size_t to = decoded.offsets[std::min<std::size_t>(it->first->end, decoded.chars.size())];
    result.append(text.substr(at, from - at));
    result.append(it->second);
    at = to;
  }
  result.append(text.substr(at));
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

std::optional<std::string_view> TriggerLookup::find(std::string_view abbr) const {
  auto known = found_.find(abbr);
  if (known == found_.end()) {
    std::optional<std::string> content;
    if (!abbr.empty()) {
      const auto named = std::ranges::find_if(triggers_, [&](const tvl_models::TriggerEntry& entry) {
        return !entry.abbr().empty() && (entry.abbr() == abbr || entry.abbr_prefix() == abbr);
      });
      if (named != triggers_.end()) content = content_(*named);
    }
    known = found_.emplace(std::string(abbr), std::move(content)).first;
  }
  if (!known->second) return std::nullopt;
  return std::string_view(*known->second);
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
