#pragma once

// White space as Unicode counts it, for the trims and heads the hosts'
// rules name; the text is valid UTF-8.

#include <cstddef>
#include <string_view>
#include <utility>

namespace tavrel_lib::image_host::detail {

// The code point at `at`, and how many bytes it takes.
inline std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {value, length};
}

inline bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without white space at either end.
inline std::string_view trim_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && unicode_space(code_point(text, start).first)) start += code_point(text, start).second;
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    const auto [c, length] = code_point(text, at);
    at += length;
    if (!unicode_space(c)) end = at;
  }
  return text.substr(start, end - start);
}

}  // namespace tavrel_lib::image_host::detail
