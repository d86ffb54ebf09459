#include "tvl_html_text/html_patterns.h"

#include <re2/re2.h>

namespace tvl_html_text::html_patterns {

std::string expand(std::string_view pattern) {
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

const re2::RE2& img_tag() {
  static const re2::RE2 re("(?i)<img(?:[^" + std::string(kWord) + ">][^>]*)?>", re2::RE2::Quiet);
  return re;
}

const re2::RE2& src_attribute() {
  static const re2::RE2 re(expand(R"re((?i)\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re"), re2::RE2::Quiet);
  return re;
}

// The lazy optional group keeps a src right after the name the first
// choice, as the lazy "[^>]*?" would.
const re2::RE2& img_with_src() {
  static const re2::RE2 re("(?i)<img(?:[^" + std::string(kWord) + ">][^>]*?)??" +
                               expand(R"re(\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re"),
                           re2::RE2::Quiet);
  return re;
}

}  // namespace tvl_html_text::html_patterns
