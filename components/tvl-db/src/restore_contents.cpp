// The digests of the clipboard contents a restore reads.

#include "restore_contents.h"

namespace tvl_db {

std::optional<std::uint64_t> digest_bits(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t bits = 0;
  for (const char c : text) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    bits = (bits << 4) | digit;
  }
  return bits;
}

std::string digest_text(std::uint64_t bits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  for (std::size_t i = 0; i < 16; ++i) text[15 - i] = kHex[(bits >> (4 * i)) & 0xf];
  return text;
}

std::string prefixed(std::string_view prefix, std::string_view rest) {
  std::string key(prefix);
  key += rest;
  return key;
}

}  // namespace tvl_db
