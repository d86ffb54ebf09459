#include "paste_segments.h"

#include <re2/re2.h>

#include "orvane_utils/text.h"
#include "tvl_html_text/html_patterns.h"
#include "tvl_html_text/unicode_space.h"

namespace tavrel_lib::keyboard::paste_segments {
namespace {

namespace patterns = tvl_html_text::html_patterns;
namespace unicode_space = tvl_html_text::unicode_space;

using orvane_utils::text::replace_all;
using orvane_utils::text::trim;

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
  replace_all(text, "&nbsp;", " ");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&amp;", "&");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&#39;", "'");
  return unicode_space::leading(text) < text.size();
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
