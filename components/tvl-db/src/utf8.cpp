#include "tvl_db/unicode_text.h"

#include <simdjson.h>
#include <unicode/utf8.h>

namespace tvl_db {

std::string to_valid_utf8(std::string text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return text;
  std::string out;
  out.reserve(text.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xef\xbf\xbd";
    } else {
      out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::string_view valid_utf8_view(std::string_view text, std::string& repaired) {
  if (simdjson::validate_utf8(text.data(), text.size())) return text;
  repaired = to_valid_utf8(std::string(text));
  return repaired;
}

}  // namespace tvl_db
