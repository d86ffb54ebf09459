#include "orvane_utils/quoted.h"

#include <fmt/format.h>

namespace orvane_utils::text {

std::string quoted(std::string_view text, OtherControls controls) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (controls == OtherControls::kEscape && (c < 0x20 || c == 0x7f)) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace orvane_utils::text
