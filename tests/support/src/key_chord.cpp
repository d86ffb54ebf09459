#include "tvl_testing/key_chord.h"

#include <string>

// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

namespace tvl_testing {
namespace {

std::optional<KeySym> modifier_of(std::string_view name) {
  if (name == "⌘" || name == "Ctrl" || name == "Control" || name == "CommandOrControl" || name == "Cmd" ||
      name == "Command" || name == "^" || name == "⌃") {
    return XK_Control_L;
  }
  if (name == "⇧" || name == "Shift") return XK_Shift_L;
  if (name == "⌥" || name == "Alt" || name == "Option") return XK_Alt_L;
  if (name == "Super" || name == "Meta" || name == "Win") return XK_Super_L;
  return std::nullopt;
}

std::optional<KeySym> key_of(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return static_cast<KeySym>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<KeySym>(c);
    if (c == ',') return XK_comma;
    if (c == '.') return XK_period;
    if (c == ';') return XK_semicolon;
    if (c == '/') return XK_slash;
  }
  const std::string text(name);
  const KeySym sym = XStringToKeysym(text.c_str());
  if (sym != NoSymbol) return sym;
  if (name == "Space") return XK_space;
  if (name == "Enter") return XK_Return;
  return std::nullopt;
}

}  // namespace

std::optional<Chord> chord_of(std::string_view notation) {
  Chord chord;
  std::size_t at = 0;
  std::vector<std::string_view> parts;
  while (at <= notation.size()) {
    const auto plus = notation.find('+', at + 1);  // a "+" key stands first in its part
    const auto end = plus == std::string_view::npos ? notation.size() : plus;
    parts.push_back(notation.substr(at, end - at));
    at = end + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto held = modifier_of(parts[i]);
    if (!held) return std::nullopt;
    chord.held.push_back(*held);
  }
  const auto key = key_of(parts.back());
  if (!key) return std::nullopt;
  chord.key = *key;
  return chord;
}

}  // namespace tvl_testing
