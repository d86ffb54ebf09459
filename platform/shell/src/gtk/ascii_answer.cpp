#include "ascii_answer.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

namespace shell::gtk {
namespace {

bool needs_care(char c) {
  return c == '\0' || static_cast<unsigned char>(c) >= 0x80;
}

void append_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

bool make_ascii_json(std::string& text) {
  const auto first = std::find_if(text.begin(), text.end(), needs_care);
  if (first == text.end()) return true;
  // GLib's check refuses a NUL within the length as well.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return false;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool escaping = false;  // the byte before was a backslash that escapes
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    if (static_cast<unsigned char>(*at) < 0x80) {
      escaping = *at == '\\' && !escaping;
      out += *at++;
      continue;
    }
    // "\é" is no JSON escape, while "\\u00e9" would be one.
    if (escaping) return false;
    const gunichar c = g_utf8_get_char(at);
    if (c < 0x10000) {
      append_escape(out, c);
    } else {
      append_escape(out, 0xD800 + ((c - 0x10000) >> 10));
      append_escape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    at = g_utf8_next_char(at);
  }
  text = std::move(out);
  return true;
}

}  // namespace shell::gtk
