#pragma once

// Cuts rich HTML whose pictures are embedded as data URIs into the ordered
// parts of a sequential paste: runs of HTML that show some text, and the
// pictures between them. Pure text work: no clipboard, file or log. Safe
// from any thread.
//
// The markup is matched with fixed patterns, not parsed: an "<img" inside a
// comment or an attribute counts like any other. Pictures are paired with
// the img tags whose src is a data URI by order alone: the k-th such tag
// takes picture k, whatever file either came from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::keyboard::paste_segments {

// One planned part: an HTML fragment that has visible text, or the PNG
// bytes of one picture (a copy of the caller's).
struct PasteSegment {
  enum class Kind { Html, Image };
  Kind kind = Kind::Html;
  std::string data;
  friend bool operator==(const PasteSegment&, const PasteSegment&) = default;
};

// The parts of `html` in paste order. An img tag never shows in an HTML
// part: one whose src is a data URI takes the next picture of `images`
// while any is left, any other disappears. When nothing at all comes out,
// the plan is picture 0 alone. Empty only when `images` is.
std::vector<PasteSegment> plan_paste_segments(std::string_view html, const std::vector<std::string>& images);

// `fragment` trimmed, without the closing tags it starts with and the p,
// div or span opening tags it ends with; nothing when that leaves no
// visible text.
std::optional<std::string> html_segment(std::string_view fragment);

// Whether `fragment` shows a character that is not white space once its
// tags are gone (paragraph, div and line breaks count as line feeds) and
// the six common entities are decoded.
bool has_visible_text(std::string_view fragment);

// The quoted src value of one img tag; nothing when it has none, an
// unquoted one or an empty one.
std::optional<std::string> img_src(std::string_view tag);

}  // namespace tavrel_lib::keyboard::paste_segments
