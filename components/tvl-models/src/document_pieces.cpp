#include "tvl_models/json/document_pieces.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>

namespace tvl_models::json::document_pieces {
namespace {

// A list's elements, as this program writes them: a comma, a new line and
// four spaces before each but the first.
constexpr std::string_view kElementCut = ",\n    ";
// A root member starts a line two spaces in: a new line, two spaces and
// its key's quote.
constexpr std::string_view kMemberStart = "\n  \"";

bool all_space(std::string_view text) { return without_leading_space(text).empty(); }

// Where a search may start again once `limit` bytes were searched for
// `pattern`: its first bytes may lie at their end.
std::size_t again_from(std::size_t limit, std::string_view pattern) {
  return limit < pattern.size() ? 0 : limit - (pattern.size() - 1);
}

// Where the next root member starts in `text` from `from` on: the first
// `kMemberStart`, or npos. Sixteen places a step: the document has a new
// line every few dozen bytes, and a search stopping at each of them (to
// look at the bytes after it) took a tenth of a large document's checksum.
std::size_t find_member_start(std::string_view text, std::size_t from) {
  const char* const p = text.data();
  const std::size_t size = text.size();
  std::size_t at = from;
#if defined(__SSE2__)
  static_assert(kMemberStart.size() == 4);
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i quote = _mm_set1_epi8('"');
  // A step reads the three bytes after its sixteen too.
  for (; at + 19 <= size; at += 16) {
    const auto load = [&](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
    const __m128i found = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(load(at), newline), _mm_cmpeq_epi8(load(at + 1), space)),
        _mm_and_si128(_mm_cmpeq_epi8(load(at + 2), space), _mm_cmpeq_epi8(load(at + 3), quote)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found)); mask != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  return at >= size ? std::string_view::npos : text.find(kMemberStart, at);
}

}  // namespace

std::optional<std::vector<Member>> cut(std::string_view document, std::size_t run,
                                       std::span<const std::string_view> lists, std::size_t largest_whole) {
  Cutter cutter(run, lists, largest_whole);
  std::vector<Piece> pieces;
  if (!cutter.ended(document, pieces)) return std::nullopt;
  std::vector<Member> members;
  for (const Piece& piece : pieces) {
    switch (piece.kind) {
      case Piece::Kind::kMember: members.push_back({.text = piece.text, .list = {}, .runs = {}}); break;
      case Piece::Kind::kListBegins: members.push_back({.text = {}, .list = piece.text, .runs = {}}); break;
      case Piece::Kind::kRun: members.back().runs.push_back(piece.text); break;
      case Piece::Kind::kListEnds: members.back().text = piece.text; break;
    }
  }
  return members;
}

bool Cutter::grown(std::string_view text, std::vector<Piece>& out) { return advance(text, false, out); }

bool Cutter::ended(std::string_view text, std::vector<Piece>& out) { return advance(text, true, out); }

bool Cutter::advance(std::string_view text, bool whole, std::vector<Piece>& out) {
  if (failed_ || ended_) return !failed_;
  if (!opened_) {
    const std::size_t first = text.size() - without_leading_space(text).size();
    if (first == text.size()) {
      failed_ = whole;
      return !whole;
    }
    if (text[first] != '{') {
      failed_ = true;
      return false;
    }
    opened_ = true;
    body_ = first + 1;
    look_from_ = body_;
  }
  // The end of the root's inside, as far as it is known.
  std::size_t limit = text.size();
  if (whole) {
    const std::string_view trimmed = without_trailing_space(text);
    if (trimmed.size() < body_ + 1 || trimmed.back() != '}') {
      failed_ = true;
      return false;
    }
    limit = trimmed.size() - 1;
  }
  const std::string_view inside = text.substr(0, limit);
  for (;;) {
    const std::size_t at = look_from_ < limit ? find_member_start(inside, look_from_) : std::string_view::npos;
    if (at == std::string_view::npos) {
      if (whole) {
        ended_ = true;
        if (!member_ || !end_member(text, limit, /*last=*/true, out)) failed_ = true;
        return !failed_;
      }
      if (member_) {
        if (!begin_member(text, limit, /*whole=*/false, out)) return false;
      } else if (!all_space(text.substr(body_, limit - body_))) {
        failed_ = true;
        return false;
      }
      look_from_ = std::max(look_from_, again_from(limit, kMemberStart));
      return true;
    }
    // The key's quote.
    const std::size_t start = at + kMemberStart.size() - 1;
    if (!member_) {
      if (!all_space(text.substr(body_, start - body_))) failed_ = true;
    } else if (!end_member(text, start, /*last=*/false, out)) {
      failed_ = true;
    }
    if (failed_) return false;
    member_ = start;
    head_read_ = false;
    in_list_ = false;
    look_from_ = at + 1;
  }
}

// Reads the head of the member at `member_`, `"<list>": [`, from the bytes
// before `limit` (all of the member's text when `whole`), and cuts what it
// can of its runs. False when the member shows it is not one `cut` reads.
bool Cutter::begin_member(std::string_view text, std::size_t limit, bool whole, std::vector<Piece>& out) {
  if (!head_read_) {
    const std::string_view head = text.substr(*member_, limit - *member_);
    std::string_view key;
    for (const auto list : lists_) {
      if (head.size() <= list.size() + 2) {
        if (!whole) return true;
        continue;
      }
      if (head[0] == '"' && head.substr(1, list.size()) == list && head[list.size() + 1] == '"') {
        key = list;
        break;
      }
    }
    std::string_view rest;
    bool listed = !key.empty();
    for (const char expected : {':', '['}) {
      if (!listed) break;
      rest = without_leading_space(expected == ':' ? head.substr(key.size() + 2) : rest.substr(1));
      // Too few bytes yet to tell.
      if (rest.empty() && !whole) return true;
      listed = !rest.empty() && rest.front() == expected;
    }
    if (listed && whole && !head.ends_with(']')) listed = false;
    head_read_ = true;
    in_list_ = listed;
    if (in_list_) {
      elements_ = *member_ + (head.size() - rest.size()) + 1;
      run_from_ = elements_;
      cut_from_ = elements_;
      out.push_back({Piece::Kind::kListBegins, key});
    }
  }
  if (in_list_ && !whole) cut_runs(text, limit, /*end_known=*/false, out);
  return true;
}

// Gives the runs of the list being cut that end before `limit` (its
// elements' end when `end_known`): each of about `run_` bytes or more, up to
// an element's start four spaces in.
void Cutter::cut_runs(std::string_view text, std::size_t limit, bool end_known, std::vector<Piece>& out) {
  const std::string_view within = text.substr(0, limit);
  while (limit - run_from_ > run_) {
    std::size_t at = within.find(kElementCut, std::max(run_from_ + run_, cut_from_));
    // Four spaces exactly: a deeper line is within an element. No element
    // starts with a bracket that closes: a comma before one is after the
    // list's last element, no cut.
    while (at != std::string_view::npos && at + kElementCut.size() < limit &&
           (is_layout_space(text[at + kElementCut.size()]) || text[at + kElementCut.size()] == ']')) {
      at = within.find(kElementCut, at + 1);
    }
    if (at == std::string_view::npos) {
      if (!end_known) cut_from_ = std::max(cut_from_, again_from(limit, kElementCut));
      return;
    }
    if (at + kElementCut.size() >= limit) {
      // Before the list's end, a comma after its last element: the run it
      // ends in does not read, as the whole does not. Before what has
      // arrived, what follows it is still to come.
      if (!end_known) cut_from_ = at;
      return;
    }
    out.push_back({Piece::Kind::kRun, text.substr(run_from_, at - run_from_)});
    run_from_ = at + 1;
  }
}

// Gives the member at `member_`, which ends at `end` (the next member's
// start, or the root's closing brace when `last`).
bool Cutter::end_member(std::string_view text, std::size_t end, bool last, std::vector<Piece>& out) {
  std::string_view member = without_trailing_space(text.substr(*member_, end - *member_));
  if (!last) {
    // Every member but the last ends in the comma that parts it from the
    // next.
    if (!member.ends_with(',')) return false;
    member = without_trailing_space(member.substr(0, member.size() - 1));
  }
  const std::size_t member_end = *member_ + member.size();
  if (!head_read_) (void)begin_member(text, member_end, /*whole=*/true, out);
  if (!in_list_) {
    if (member.size() > largest_whole_) return false;
    out.push_back({Piece::Kind::kMember, member});
    return true;
  }
  // A list whose runs were cut as it arrived, which turns out not to end
  // as one: for the whole text.
  if (!member.ends_with(']') || member_end - 1 < run_from_) return false;
  const std::size_t elements_end = member_end - 1;
  cut_runs(text, elements_end, /*end_known=*/true, out);
  out.push_back({Piece::Kind::kRun, text.substr(run_from_, elements_end - run_from_)});
  out.push_back({Piece::Kind::kListEnds, member});
  return true;
}

}  // namespace tvl_models::json::document_pieces
