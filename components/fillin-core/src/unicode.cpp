#include "unicode.h"

#include <unicode/uchar.h>

namespace fillin_core::unicode {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Step step(std::string_view s, std::size_t offset) {
  const auto b0 = static_cast<unsigned char>(s[offset]);
  const std::size_t left = s.size() - offset;
  const Step stray{kStrayByteBase + b0, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t c = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return stray;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= left) break;
    const auto b = static_cast<unsigned char>(s[offset + i]);
    if (i == 1 ? (b < lo || b > hi) : !continuation(b)) break;
    c = (c << 6) | (b & 0x3F);
  }
  if (i == need + 1) return {c, need + 1, true};
  // The bytes that still could have begun a character form one stray unit;
  // it keeps the first byte as its marker.
  return {kStrayByteBase + b0, i, false};
}

Decoded decode(std::string_view s) {
  Decoded d;
  d.chars.reserve(s.size());
  d.offsets.reserve(s.size() + 1);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto st = step(s, i);
    if (st.valid) {
      d.chars.push_back(st.c);
      d.offsets.push_back(i);
    } else {
      // One character per byte of the ill-formed stretch.
      for (std::size_t k = 0; k < st.size; ++k) {
        d.chars.push_back(kStrayByteBase + static_cast<unsigned char>(s[i + k]));
        d.offsets.push_back(i + k);
      }
    }
    i += st.size;
  }
  d.offsets.push_back(s.size());
  return d;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto st = step(s, i);
    n += st.valid ? 1 : st.size;
    i += st.size;
  }
  return n;
}

std::size_t byte_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    const auto st = step(s, i);
    if (st.valid) {
      i += st.size;
      --n;
    } else {
      const std::size_t take = n < st.size ? n : st.size;
      i += take;
      n -= take;
    }
  }
  return i;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto st = step(bytes, i);
    if (st.valid) {
      out.append(bytes.substr(i, st.size));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.size;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return c < kStrayByteBase && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  if (c >= kStrayByteBase) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
  return c < kStrayByteBase && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

std::string char_upper(char32_t c) {
  std::string one;
  append(one, c);
  return to_upper_lossy(one);
}

std::string char_lower(char32_t c) {
  std::string one;
  append(one, c);
  return to_lower_lossy(one);
}

}  // namespace fillin_core::unicode
