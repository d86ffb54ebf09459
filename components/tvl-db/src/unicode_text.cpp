#include "tvl_db/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace tvl_db::text {
namespace {

const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(ucasemap_open("", 0, &status),
                                                                 &ucasemap_close);
  }();
  return map.get();
}

}  // namespace

std::string to_lower(std::string_view s) {
  std::string out(s);
  bool ascii = true;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return out;

  const auto length = static_cast<int32_t>(s.size());
  // Lower-casing rarely grows a text; one retry covers the cases that do.
  out.resize(s.size() + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = ucasemap_utf8ToLower(root_case_map(), out.data(),
                                         static_cast<int32_t>(out.size()), s.data(), length,
                                         &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(written));
    status = U_ZERO_ERROR;
    written = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                   s.data(), length, &status);
  }
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string_view trim(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t begin = -1;  // the first character that is not white space
  int32_t end = 0;     // just past the last one
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (begin < 0) begin = at;
    end = i;
  }
  if (begin < 0) return s.substr(0, 0);
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace tvl_db::text
