#pragma once

// Unicode white space at the front of UTF-8 text, for the keyboard modules
// that split text at white space (trimming both ends is
// orvane_utils::text::trim). A byte that is not valid UTF-8 counts as
// visible.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace tavrel_lib::keyboard::unicode_space {

// The byte length of the white space at the front of `s`.
inline std::size_t leading(std::string_view s) {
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

}  // namespace tavrel_lib::keyboard::unicode_space
