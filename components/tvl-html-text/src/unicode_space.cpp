#include "tvl_html_text/unicode_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tvl_html_text::unicode_space {

std::size_t leading(std::string_view s) {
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

std::size_t trailing(std::string_view s) {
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
  s.remove_prefix(leading(s));
  s.remove_suffix(trailing(s));
  return s;
}

}  // namespace tvl_html_text::unicode_space
