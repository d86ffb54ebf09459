#include "keyhook/key.h"

#include <fmt/format.h>

#include <array>

namespace keyhook {
namespace {

// One row per key, in the order of `Key`: its name, the characters it types
// on a United States layout without and with Shift ('\0': none), and its
// display label (empty: none).
struct KeyRow {
  Key key;
  std::string_view name;
  char plain;
  char shifted;
  std::string_view label;
};

constexpr std::array<KeyRow, kKeyCount> kKeys{{
    {Key::Alt, "Alt", 0, 0, "Alt"},
    {Key::AltGr, "AltGr", 0, 0, "AltGr"},
    {Key::Backspace, "Backspace", 0, 0, "⌫"},
    {Key::CapsLock, "CapsLock", 0, 0, "⇬"},
    {Key::ControlLeft, "ControlLeft", 0, 0, "^"},
    {Key::ControlRight, "ControlRight", 0, 0, "^"},
    {Key::Delete, "Delete", 0, 0, "⌦"},
    {Key::DownArrow, "DownArrow", 0, 0, "↓"},
    {Key::End, "End", 0, 0, "End"},
    {Key::Escape, "Escape", 0, 0, "⎋"},
    {Key::F1, "F1", 0, 0, "F1"},
    {Key::F10, "F10", 0, 0, "F10"},
    {Key::F11, "F11", 0, 0, "F11"},
    {Key::F12, "F12", 0, 0, "F12"},
    {Key::F13, "F13", 0, 0, ""},
    {Key::F14, "F14", 0, 0, ""},
    {Key::F15, "F15", 0, 0, ""},
    {Key::F16, "F16", 0, 0, ""},
    {Key::F17, "F17", 0, 0, ""},
    {Key::F18, "F18", 0, 0, ""},
    {Key::F19, "F19", 0, 0, ""},
    {Key::F20, "F20", 0, 0, ""},
    {Key::F21, "F21", 0, 0, ""},
    {Key::F22, "F22", 0, 0, ""},
    {Key::F23, "F23", 0, 0, ""},
    {Key::F24, "F24", 0, 0, ""},
    {Key::F2, "F2", 0, 0, "F2"},
    {Key::F3, "F3", 0, 0, "F3"},
    {Key::F4, "F4", 0, 0, "F4"},
    {Key::F5, "F5", 0, 0, "F5"},
    {Key::F6, "F6", 0, 0, "F6"},
    {Key::F7, "F7", 0, 0, "F7"},
    {Key::F8, "F8", 0, 0, "F8"},
    {Key::F9, "F9", 0, 0, "F9"},
    {Key::Home, "Home", 0, 0, "Home"},
    {Key::LeftArrow, "LeftArrow", 0, 0, "←"},
    {Key::MetaLeft, "MetaLeft", 0, 0, "⌘"},
    {Key::MetaRight, "MetaRight", 0, 0, "⌘"},
    {Key::PageDown, "PageDown", 0, 0, "PgDn"},
    {Key::PageUp, "PageUp", 0, 0, "PgUp"},
    {Key::Return, "Return", 0, 0, "⏎"},
    {Key::RightArrow, "RightArrow", 0, 0, "→"},
    {Key::ShiftLeft, "ShiftLeft", 0, 0, "⇧"},
    {Key::ShiftRight, "ShiftRight", 0, 0, "⇧"},
    {Key::Space, "Space", 0, 0, "␣"},
    {Key::Tab, "Tab", 0, 0, "↹"},
    {Key::UpArrow, "UpArrow", 0, 0, "↑"},
    {Key::PrintScreen, "PrintScreen", 0, 0, "PrtSc"},
    {Key::ScrollLock, "ScrollLock", 0, 0, "ScrollLock"},
    {Key::Pause, "Pause", 0, 0, "⎉"},
    {Key::NumLock, "NumLock", 0, 0, "NumLock"},
    {Key::BackQuote, "BackQuote", '`', '~', "`"},
    {Key::Num1, "Num1", '1', '!', "1"},
    {Key::Num2, "Num2", '2', '@', "2"},
    {Key::Num3, "Num3", '3', '#', "3"},
    {Key::Num4, "Num4", '4', '$', "4"},
    {Key::Num5, "Num5", '5', '%', "5"},
    {Key::Num6, "Num6", '6', '^', "6"},
    {Key::Num7, "Num7", '7', '&', "7"},
    {Key::Num8, "Num8", '8', '*', "8"},
    {Key::Num9, "Num9", '9', '(', "9"},
    {Key::Num0, "Num0", '0', ')', "0"},
    {Key::Minus, "Minus", '-', '_', "-"},
    {Key::Equal, "Equal", '=', '+', "="},
    {Key::KeyQ, "KeyQ", 'q', 'Q', "q"},
    {Key::KeyW, "KeyW", 'w', 'W', "w"},
    {Key::KeyE, "KeyE", 'e', 'E', "e"},
    {Key::KeyR, "KeyR", 'r', 'R', "r"},
    {Key::KeyT, "KeyT", 't', 'T', "t"},
    {Key::KeyY, "KeyY", 'y', 'Y', "y"},
    {Key::KeyU, "KeyU", 'u', 'U', "u"},
    {Key::KeyI, "KeyI", 'i', 'I', "i"},
    {Key::KeyO, "KeyO", 'o', 'O', "o"},
    {Key::KeyP, "KeyP", 'p', 'P', "p"},
    {Key::LeftBracket, "LeftBracket", '[', '{', "["},
    {Key::RightBracket, "RightBracket", ']', '}', "]"},
    {Key::KeyA, "KeyA", 'a', 'A', "a"},
    {Key::KeyS, "KeyS", 's', 'S', "s"},
    {Key::KeyD, "KeyD", 'd', 'D', "d"},
    {Key::KeyF, "KeyF", 'f', 'F', "f"},
    {Key::KeyG, "KeyG", 'g', 'G', "g"},
    {Key::KeyH, "KeyH", 'h', 'H', "h"},
    {Key::KeyJ, "KeyJ", 'j', 'J', "j"},
    {Key::KeyK, "KeyK", 'k', 'K', "k"},
    {Key::KeyL, "KeyL", 'l', 'L', "l"},
    {Key::SemiColon, "SemiColon", ';', ':', ";"},
    {Key::Quote, "Quote", '\'', '"', "'"},
    {Key::BackSlash, "BackSlash", '\\', '|', "\\"},
    {Key::IntlBackslash, "IntlBackslash", 0, 0, ""},
    {Key::IntlRo, "IntlRo", 0, 0, ""},
    {Key::IntlYen, "IntlYen", 0, 0, ""},
    {Key::KanaMode, "KanaMode", 0, 0, ""},
    {Key::KeyZ, "KeyZ", 'z', 'Z', "z"},
    {Key::KeyX, "KeyX", 'x', 'X', "x"},
    {Key::KeyC, "KeyC", 'c', 'C', "c"},
    {Key::KeyV, "KeyV", 'v', 'V', "v"},
    {Key::KeyB, "KeyB", 'b', 'B', "b"},
    {Key::KeyN, "KeyN", 'n', 'N', "n"},
    {Key::KeyM, "KeyM", 'm', 'M', "m"},
    {Key::Comma, "Comma", ',', '<', ","},
    {Key::Dot, "Dot", '.', '>', "."},
    {Key::Slash, "Slash", '/', '?', "/"},
    {Key::Insert, "Insert", 0, 0, "ins"},
    {Key::KpReturn, "KpReturn", 0, 0, "⏎"},
    {Key::KpMinus, "KpMinus", '-', '-', "−"},
    {Key::KpPlus, "KpPlus", '+', '+', "+"},
    {Key::KpMultiply, "KpMultiply", '*', '*', "×"},
    {Key::KpDivide, "KpDivide", '/', '/', "÷"},
    {Key::KpDecimal, "KpDecimal", 0, 0, ""},
    {Key::KpEqual, "KpEqual", 0, 0, ""},
    {Key::KpComma, "KpComma", 0, 0, ""},
    {Key::Kp0, "Kp0", '0', '0', "0"},
    {Key::Kp1, "Kp1", '1', '1', "1"},
    {Key::Kp2, "Kp2", '2', '2', "2"},
    {Key::Kp3, "Kp3", '3', '3', "3"},
    {Key::Kp4, "Kp4", '4', '4', "4"},
    {Key::Kp5, "Kp5", '5', '5', "5"},
    {Key::Kp6, "Kp6", '6', '6', "6"},
    {Key::Kp7, "Kp7", '7', '7', "7"},
    {Key::Kp8, "Kp8", '8', '8', "8"},
    {Key::Kp9, "Kp9", '9', '9', "9"},
    {Key::VolumeUp, "VolumeUp", 0, 0, ""},
    {Key::VolumeDown, "VolumeDown", 0, 0, ""},
    {Key::VolumeMute, "VolumeMute", 0, 0, ""},
    {Key::Lang1, "Lang1", 0, 0, ""},
    {Key::Lang2, "Lang2", 0, 0, ""},
    {Key::Lang3, "Lang3", 0, 0, ""},
    {Key::Lang4, "Lang4", 0, 0, ""},
    {Key::Lang5, "Lang5", 0, 0, ""},
    {Key::Function, "Function", 0, 0, "Fn"},
    {Key::Apps, "Apps", 0, 0, ""},
    {Key::Cancel, "Cancel", 0, 0, ""},
    {Key::Clear, "Clear", 0, 0, ""},
    {Key::Kana, "Kana", 0, 0, ""},
    {Key::Hangul, "Hangul", 0, 0, ""},
    {Key::Junja, "Junja", 0, 0, ""},
    {Key::Final, "Final", 0, 0, ""},
    {Key::Hanja, "Hanja", 0, 0, ""},
    {Key::Hanji, "Hanji", 0, 0, ""},
    {Key::Print, "Print", 0, 0, ""},
    {Key::Select, "Select", 0, 0, ""},
    {Key::Execute, "Execute", 0, 0, ""},
    {Key::Help, "Help", 0, 0, ""},
    {Key::Sleep, "Sleep", 0, 0, ""},
    {Key::Separator, "Separator", 0, 0, ""},
    {Key::Unknown, "Unknown", 0, 0, ""},
    {Key::RawKey, "RawKey", 0, 0, ""},
}};

constexpr bool rows_in_key_order() {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(rows_in_key_order(), "the key table must list every key in declaration order");

const KeyRow& row(HookKey key) {
  return kKeys[static_cast<std::size_t>(key.key())];
}

std::string_view raw_kind_name(RawKeyKind kind) {
  switch (kind) {
    case RawKeyKind::ScanCode:
      return "ScanCode";
    case RawKeyKind::WinVirtualKeycode:
      return "WinVirtualKeycode";
    case RawKeyKind::LinuxXorgKeycode:
      return "LinuxXorgKeycode";
    case RawKeyKind::LinuxConsoleKeycode:
      return "LinuxConsoleKeycode";
    case RawKeyKind::MacVirtualKeycode:
      return "MacVirtualKeycode";
  }
  return "ScanCode";
}

}  // namespace

std::string key_name(HookKey key) {
  switch (key.key()) {
    case Key::Unknown:
      return fmt::format("Unknown({})", key.code());
    case Key::RawKey:
      return fmt::format("RawKey({}({}))", raw_kind_name(key.raw_kind()), key.code());
    default:
      return std::string(row(key).name);
  }
}

std::optional<Key> key_from_name(std::string_view name) {
  for (const KeyRow& r : kKeys) {
    if (r.key == Key::Unknown || r.key == Key::RawKey) continue;
    if (r.name == name) return r.key;
  }
  return std::nullopt;
}

std::optional<char> key_char(HookKey key, bool shift) {
  const KeyRow& r = row(key);
  const char c = shift ? r.shifted : r.plain;
  if (c == 0) return std::nullopt;
  return c;
}

std::optional<std::string_view> key_label(HookKey key) {
  const KeyRow& r = row(key);
  if (r.label.empty()) return std::nullopt;
  return r.label;
}

}  // namespace keyhook
