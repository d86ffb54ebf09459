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

}  // namespace tvl_html_text::unicode_space
