#include "tavrel_lib/keyboard/paste_segments.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "html_patterns.h"

namespace tavrel_lib::keyboard::paste_segments {
namespace {

namespace patterns = html_patterns;

// The byte length of the Unicode white space at the front (or the back)
// of `s`. A byte that is not valid UTF-8 counts as visible.
std::size_t leading_space(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t next = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return static_cast<std::size_t>(i);
}

std::size_t trailing_space(std::string_view s) {
  std::int32_t visible_end = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) visible_end = i;
  }
  return s.size() - static_cast<std::size_t>(visible_end);
}

std::string_view trim(std::string_view s) {
  s.remove_prefix(leading_space(s));
  s.remove_suffix(trailing_space(s));
  return s;
}

const re2::RE2& leading_closing_tags() {
  // "(?i)^(?:\s*</(?:p|div|span|li|ul|ol)[^>]*>)+"
  static const re2::RE2 re(patterns::expand(R"((?i)^(?:\s*</(?:p|div|span|li|ul|ol)[^>]*>)+)"), re2::RE2::Quiet);
  return re;
}

const re2::RE2& trailing_opening_tags() {
  // "(?i)(?:<(?:p|div|span)[^>]*>\s*)+$"
  static const re2::RE2 re(patterns::expand(R"((?i)(?:<(?:p|div|span)[^>]*>\s*)+$)"), re2::RE2::Quiet);
  return re;
}

const re2::RE2& line_breaks() {
  // "(?i)</p\s*>|</div\s*>|<br\s*/?>"
  static const re2::RE2 re(patterns::expand(R"((?i)</p\s*>|</div\s*>|<br\s*/?>)"), re2::RE2::Quiet);
  return re;
}

const re2::RE2& any_tag() {
  static const re2::RE2 re("<[^>]*>", re2::RE2::Quiet);
  return re;
}

}  // namespace

bool has_visible_text(std::string_view fragment) {
  std::string text(fragment);
  re2::RE2::GlobalReplace(&text, line_breaks(), "\n");
  re2::RE2::GlobalReplace(&text, any_tag(), "");
  // In this order, each over the whole text: "&amp;nbsp;" ends as "&nbsp;",
  // which is visible.
  patterns::replace_all(text, "&nbsp;", " ");
  patterns::replace_all(text, "&lt;", "<");
  patterns::replace_all(text, "&gt;", ">");
  patterns::replace_all(text, "&amp;", "&");
  patterns::replace_all(text, "&quot;", "\"");
  patterns::replace_all(text, "&#39;", "'");
  return leading_space(text) < text.size();
}

std::optional<std::string> html_segment(std::string_view fragment) {
  std::string text(trim(fragment));
  if (text.empty()) return std::nullopt;
  re2::RE2::Replace(&text, leading_closing_tags(), "");
  re2::RE2::Replace(&text, trailing_opening_tags(), "");
  text = std::string(trim(text));
  if (text.empty() || !has_visible_text(text)) return std::nullopt;
  return text;
}

std::optional<std::string> img_src(std::string_view tag) {
  re2::StringPiece double_quoted;
  re2::StringPiece single_quoted;
  if (!re2::RE2::PartialMatch(tag, patterns::src_attribute(), &double_quoted, &single_quoted)) return std::nullopt;
  const auto value = patterns::src_value(double_quoted, single_quoted);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::vector<PasteSegment> plan_paste_segments(std::string_view html, const std::vector<std::string>& images) {
  std::vector<PasteSegment> plan;
  if (images.empty()) return plan;
  auto add_html = [&](std::string_view text) {
    if (auto fragment = html_segment(text)) plan.push_back({PasteSegment::Kind::Html, std::move(*fragment)});
  };
  std::size_t next_image = 0;
  std::size_t last = 0;
  re2::StringPiece tag;
  while (last < html.size() &&
         patterns::img_tag().Match(html, last, html.size(), re2::RE2::UNANCHORED, &tag, 1)) {
    const auto start = static_cast<std::size_t>(tag.data() - html.data());
    add_html(html.substr(last, start - last));
    if (const auto src = img_src(std::string_view(tag)); src && src->starts_with("data:") && next_image < images.size()) {
      plan.push_back({PasteSegment::Kind::Image, images[next_image++]});
    }
    last = start + tag.size();
  }
  add_html(html.substr(last));
  if (plan.empty()) plan.push_back({PasteSegment::Kind::Image, images.front()});
  return plan;
}

}  // namespace tavrel_lib::keyboard::paste_segments
