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

// One cut found as a document grows: a root member read whole (`text`, as
// `Member::text`), the start of a member cut into runs (`text` its list's
// key), one of its runs (`text`), or its end (`text` the whole member, as
// `Member::text`). The views are into the text last given to the cutter.
struct Piece {
  enum class Kind { kMember, kListBegins, kRun, kListEnds };
  Kind kind = Kind::kMember;
  std::string_view text;
};

// The cuts of `cut`, found while the document is still arriving: each
// piece is given once the bytes after it tell where it ends, so that a
// document's pieces can be read before its last byte is there. Given the
// whole document at the end, the pieces given in all are exactly those
// `cut` makes of it, in its order, or the cutter fails where only a list's
// end showed it was none (`cut` then reads that member whole). `cut` is
// this cutter given the whole at once. Holds positions only, never the
// text. One cutter a document; not safe from several threads at once.
class Cutter {
 public:
  Cutter(std::size_t run, std::span<const std::string_view> lists, std::size_t largest_whole)
      : run_(run), lists_(lists), largest_whole_(largest_whole) {}

  // `text` is the document's first bytes, at least as many as the call
  // before was given (the same bytes, wherever they now lie). Appends to
  // `out` the pieces it now holds whole that were not given before. False,
  // now and from then on, once `text` shows the document is not laid out
  // as `cut` asks (the caller then reads the whole).
  bool grown(std::string_view text, std::vector<Piece>& out);
  // The same, `text` being the whole document: the pieces left, the last
  // member's among them.
  bool ended(std::string_view text, std::vector<Piece>& out);

 private:
  bool advance(std::string_view text, bool whole, std::vector<Piece>& out);
  bool begin_member(std::string_view text, std::size_t limit, bool whole, std::vector<Piece>& out);
  void cut_runs(std::string_view text, std::size_t limit, bool end_known, std::vector<Piece>& out);
  bool end_member(std::string_view text, std::size_t end, bool last, std::vector<Piece>& out);

  std::size_t run_;
  std::span<const std::string_view> lists_;
  std::size_t largest_whole_;
  bool failed_ = false;
  bool opened_ = false;
  bool ended_ = false;
  // Where the root's members start (after its brace), where the next
  // member's start is looked for, and where the member being cut starts
  // (none before the first).
  std::size_t body_ = 0;
  std::size_t look_from_ = 0;
  std::optional<std::size_t> member_;
  // Of the member being cut: whether its head was read, whether it is a
  // list cut into runs, where its elements start, where its next run
  // starts, and where its next cut is looked for.
  bool head_read_ = false;
  bool in_list_ = false;
  std::size_t elements_ = 0;
  std::size_t run_from_ = 0;
  std::size_t cut_from_ = 0;
};

}  // namespace tvl_models::json::document_pieces
