#pragma once

// The fixed markup patterns of the rich paste, shared by the picture
// lookup and the paste planner so both see the same img tags. RE2's own
// "\s" and "\b" know ASCII only; these classes give them Unicode's white
// space and word characters, since snippet HTML is typed in any script.
// Private to src/keyboard.

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace tavrel_lib::keyboard::html_patterns {

// Unicode White_Space, for use inside a character class.
inline constexpr std::string_view kSpace =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Unicode word characters, for use inside a character class.
inline constexpr std::string_view kWord = R"(\p{L}\p{Nd}\p{Nl}\p{M}\p{Pc}\x{200C}\x{200D})";

// Expands "\s" to the Unicode class. "<img\b" is written out below as
// "<img" followed by a non-word character or nothing; each pattern is
// given in its comment as it reads with Unicode-aware escapes.
inline std::string expand(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == R"(\s)") {
      out += "[";
      out += kSpace;
      out += "]";
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// "(?i)<img\b[^>]*>": one img tag.
inline const re2::RE2& img_tag() {
  static const re2::RE2 re("(?i)<img(?:[^" + std::string(kWord) + ">][^>]*)?>", re2::RE2::Quiet);
  return re;
}

// "(?i)\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')": a quoted src attribute.
inline const re2::RE2& src_attribute() {
  static const re2::RE2 re(expand(R"re((?i)\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re"), re2::RE2::Quiet);
  return re;
}

// "(?i)<img\b[^>]*?\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')": an img tag up to
// its first quoted src. The lazy optional group keeps a src right after
// the name the first choice, as the lazy "[^>]*?" would.
inline const re2::RE2& img_with_src() {
  static const re2::RE2 re("(?i)<img(?:[^" + std::string(kWord) + ">][^>]*?)??" +
                               expand(R"re(\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re"),
                           re2::RE2::Quiet);
  return re;
}

// The value of a src match: the double-quoted group, else the single-quoted.
inline std::string_view src_value(std::string_view double_quoted, std::string_view single_quoted) {
  return double_quoted.empty() ? single_quoted : double_quoted;
}

}  // namespace tavrel_lib::keyboard::html_patterns
