#include "unicode_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

namespace tvl_trigger::text {
namespace {

using orvane_utils::text::ascii_lower;

constexpr bool is_trail(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character that starts at `offset` of a valid UTF-8 text.
char32_t decode_at(std::string_view s, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(s[offset]);
  std::size_t extra = 0;
  char32_t c = lead;
  if (lead >= 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else if (lead >= 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if (lead >= 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  }
  for (std::size_t i = 1; i <= extra && offset + i < s.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[offset + i]) & 0x3F);
  }
  return c;
}

}  // namespace

bool append_char(std::string& out, char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    out += byte(c);
  } else if (c < 0x800) {
    out += byte(0xC0 | (c >> 6));
    out += byte(0x80 | (c & 0x3F));
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    return false;
  } else if (c < 0x10000) {
    out += byte(0xE0 | (c >> 12));
    out += byte(0x80 | ((c >> 6) & 0x3F));
    out += byte(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += byte(0xF0 | (c >> 18));
    out += byte(0x80 | ((c >> 12) & 0x3F));
    out += byte(0x80 | ((c >> 6) & 0x3F));
    out += byte(0x80 | (c & 0x3F));
  } else {
    return false;
  }
  return true;
}

std::size_t previous_boundary(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  std::size_t offset = end - 1;
  while (offset > 0 && is_trail(s[offset])) --offset;
  return offset;
}

std::size_t next_boundary(std::string_view s, std::size_t offset) {
  while (offset < s.size() && is_trail(s[offset])) ++offset;
  return offset;
}

char32_t char_before(std::string_view s, std::size_t end) {
  return decode_at(s, previous_boundary(s, end));
}

std::string_view last_chars(std::string_view s, std::size_t count) {
  std::size_t start = s.size();
  for (std::size_t i = 0; i < count && start > 0; ++i) start = previous_boundary(s, start);
  return s.substr(start);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_isUAlphabetic(code)) return true;
  const auto category = u_charType(code);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool ascii_fold_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

void ascii_fold(std::string_view s, std::string& out) {
  out.resize(s.size());
  std::transform(s.begin(), s.end(), out.begin(), [](char c) { return ascii_lower(c); });
}

}  // namespace tvl_trigger::text
