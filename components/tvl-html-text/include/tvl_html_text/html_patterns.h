#pragma once

// The fixed markup patterns of rich content, shared by the picture lookup
// and the paste planner so both see the same img tags. RE2's own "\s" and
// "\b" know ASCII only; these classes give them Unicode's white space and
// word characters, since snippet HTML is typed in any script. Each
// pattern is compiled once, on first use; safe from any thread.

#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tvl_html_text::html_patterns {

// Unicode White_Space, for use inside a character class.
inline constexpr std::string_view kSpace =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Unicode word characters, for use inside a character class.
inline constexpr std::string_view kWord = R"(\p{L}\p{Nd}\p{Nl}\p{M}\p{Pc}\x{200C}\x{200D})";

// `pattern` with each "\s" expanded to the Unicode class. "<img\b" is
// written out below as "<img" followed by a non-word character or
// nothing; each pattern is given in its comment as it reads with
// Unicode-aware escapes.
std::string expand(std::string_view pattern);

// "(?i)<img\b[^>]*>": one img tag.
const re2::RE2& img_tag();

// "(?i)\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')": a quoted src attribute.
const re2::RE2& src_attribute();

// "(?i)<img\b[^>]*?\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')": an img tag up to
// its first quoted src.
const re2::RE2& img_with_src();

// The value of a src match: the double-quoted group, else the single-quoted.
inline std::string_view src_value(std::string_view double_quoted, std::string_view single_quoted) {
  return double_quoted.empty() ? single_quoted : double_quoted;
}

}  // namespace tvl_html_text::html_patterns
