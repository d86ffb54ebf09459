#include "orvane_utils/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace orvane_utils::text {
namespace {

constexpr std::string_view kCSpace = " \t\n\v\f\r";

std::int32_t length_of(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString lossy_utf16(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), length_of(s)));
}

std::string utf8_of(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The character that ends just before `end` and starts at `start` or later,
// and where it starts; negative for bytes that are not UTF-8. (ICU's macro
// casts in the C way.)
UChar32 previous_char(std::string_view s, std::int32_t start, std::int32_t& end) {
  UChar32 c = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  U8_PREV(s.data(), start, end, c);
#pragma GCC diagnostic pop
  return c;
}

}  // namespace

// Only the white space at either end is decoded: a text's first and last
// characters that are not white space are found from its two ends, so a
// long line costs what its margins cost. A byte sequence that is not UTF-8
// is text, as it is read from either side.
std::string_view trim(std::string_view s) {
  const auto length = length_of(s);
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s.data(), next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  if (begin == length) return s.substr(0, 0);
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    const UChar32 c = previous_char(s, begin, previous);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto length = length_of(s);
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s.data(), i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string_view trim_ascii(std::string_view s) { return trim_bytes(s, kCSpace); }

std::string_view trim_bytes(std::string_view s, std::string_view bytes) {
  const auto first = s.find_first_not_of(bytes);
  if (first == std::string_view::npos) return s.substr(0, 0);
  return s.substr(first, s.find_last_not_of(bytes) - first + 1);
}

void to_lower(std::string_view s, std::string& out) {
  out.clear();
  if (is_ascii(s)) {
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return;
  }
  icu::StringByteSink<std::string> sink(&out, length_of(s));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), length_of(s)), sink, nullptr, status);
  if (U_FAILURE(status)) out.assign(s);
}

std::string to_lower(std::string_view s) {
  std::string out;
  to_lower(s, out);
  return out;
}

std::string to_lower_lossy(std::string_view s) {
  auto u = lossy_utf16(s);
  u.toLower(icu::Locale::getRoot());
  return utf8_of(u);
}

std::string to_upper_lossy(std::string_view s) {
  auto u = lossy_utf16(s);
  u.toUpper(icu::Locale::getRoot());
  return utf8_of(u);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if ((byte & 0xC0) != 0x80 && seen++ == count) return s.substr(0, i);
  }
  return s;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  out.append(text, at);
  text = std::move(out);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace orvane_utils::text
