#pragma once

// A large document written by the indented writer (two spaces a level)
// cut into small texts that read, one after the other, as the whole
// document reads: so that its reading never holds the parser's index of the
// whole text (about a third of its size) beside it, as a back-up's restore
// and its checksum would.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tvl_models::json::document_pieces {

// JSON's white space, which the writer lays a document out with.
inline bool is_layout_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline std::string_view without_leading_space(std::string_view text) {
  while (!text.empty() && is_layout_space(text.front())) text.remove_prefix(1);
  return text;
}

inline std::string_view without_trailing_space(std::string_view text) {
  while (!text.empty() && is_layout_space(text.back())) text.remove_suffix(1);
  return text;
}

// One of the root's members (or a few of them, where they share a line),
// as written, without the separators around it; for the member of a list of
// records, its key and its elements in runs.
struct Member {
  std::string_view text;
  // Empty for a member read whole; else the list's key (one of those asked
  // for) and its elements in runs of about `run` bytes, each without the
  // comma that ends it. A list of no elements has one run of white space.
  std::string_view list;
  std::vector<std::string_view> runs;
};

// The cuts of `document` found from its layout alone (each root member on a
// line of its own, two spaces in, and each element of a root list four, as
// the indented writer writes them), nothing read; none for a document laid
// out any other way, or holding a member not cut that is larger than
// `largest_whole` (read alone, it would be copied whole once more). The
// members whose key is one of `lists`, written as it is, are cut into runs
// of their elements. The cuts are only a guess,
// which the reading of the pieces proves: `{` + each member's text + `}`
// (a list's member as `{"<list>":[` + each of its runs + `]}`) read in
// turn make exactly the reading of the whole document, at the same depths,
// wherever each of those texts reads; where one does not read, the cut was
// no cut or the document does not read, and only the whole document can
// tell which. Pure; safe from any thread.
std::optional<std::vector<Member>> cut(std::string_view document, std::size_t run,
                                       std::span<const std::string_view> lists, std::size_t largest_whole);

}  // namespace tvl_models::json::document_pieces
