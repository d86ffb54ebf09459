#pragma once

// The key set: every key the hook names, independent of the platform, with
// the text forms, United States characters and display labels the
// expansion engine matches keys by. Everything here is a pure function of
// its arguments and safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keyhook {

// 147 keys, in this order. `Unknown` and `RawKey` carry a number (see
// `HookKey`); every other key carries nothing.
// clang-format off
enum class Key : std::uint8_t {
  Alt, AltGr, Backspace, CapsLock, ControlLeft, ControlRight, Delete, DownArrow, End, Escape,
  F1, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  F2, F3, F4, F5, F6, F7, F8, F9,
  Home, LeftArrow, MetaLeft, MetaRight, PageDown, PageUp, Return, RightArrow,
  ShiftLeft, ShiftRight, Space, Tab, UpArrow, PrintScreen, ScrollLock, Pause, NumLock,
  BackQuote, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9, Num0, Minus, Equal,
  KeyQ, KeyW, KeyE, KeyR, KeyT, KeyY, KeyU, KeyI, KeyO, KeyP, LeftBracket, RightBracket,
  KeyA, KeyS, KeyD, KeyF, KeyG, KeyH, KeyJ, KeyK, KeyL, SemiColon, Quote, BackSlash,
  IntlBackslash, IntlRo, IntlYen, KanaMode,
  KeyZ, KeyX, KeyC, KeyV, KeyB, KeyN, KeyM, Comma, Dot, Slash, Insert,
  KpReturn, KpMinus, KpPlus, KpMultiply, KpDivide, KpDecimal, KpEqual, KpComma,
  Kp0, Kp1, Kp2, Kp3, Kp4, Kp5, Kp6, Kp7, Kp8, Kp9,
  VolumeUp, VolumeDown, VolumeMute, Lang1, Lang2, Lang3, Lang4, Lang5,
  Function, Apps, Cancel, Clear, Kana, Hangul, Junja, Final, Hanja, Hanji,
  Print, Select, Execute, Help, Sleep, Separator,
  Unknown, RawKey,
};
// clang-format on

inline constexpr std::size_t kKeyCount = 147;

// Which platform a raw key number belongs to. Only `LinuxXorgKeycode` (an
// X key code) means anything to this program's back ends.
enum class RawKeyKind : std::uint8_t {
  ScanCode,
  WinVirtualKeycode,
  LinuxXorgKeycode,
  LinuxConsoleKeycode,
  MacVirtualKeycode,
};

// One key: a `Key`, plus the number that `Unknown` (a platform key code the
// key set does not name) and `RawKey` (a platform key number given
// directly, with its kind) carry. Converts implicitly from `Key`.
class HookKey {
 public:
  constexpr HookKey() noexcept = default;  // Unknown carrying 0
  constexpr HookKey(Key key) noexcept : key_(key) {}
  static constexpr HookKey unknown(std::uint32_t code) noexcept {
    HookKey k(Key::Unknown);
    k.code_ = code;
    return k;
  }
  static constexpr HookKey raw(RawKeyKind kind, std::uint32_t code) noexcept {
    HookKey k(Key::RawKey);
    k.raw_kind_ = kind;
    k.code_ = code;
    return k;
  }

  constexpr Key key() const noexcept { return key_; }
  // The number `Unknown` or `RawKey` carries; 0 for every other key.
  constexpr std::uint32_t code() const noexcept { return code_; }
  // Meaningful for `RawKey` only.
  constexpr RawKeyKind raw_kind() const noexcept { return raw_kind_; }

  friend constexpr bool operator==(HookKey, HookKey) noexcept = default;

 private:
  Key key_ = Key::Unknown;
  RawKeyKind raw_kind_ = RawKeyKind::ScanCode;
  std::uint32_t code_ = 0;
};

// The key's text form, as log lines print it: the variant name ("KeyA"),
// "Unknown(52)", or "RawKey(LinuxXorgKeycode(38))".
std::string key_name(HookKey key);

// The key with that exact (case-sensitive) name; nothing for any other
// text, and for "Unknown" and "RawKey", which need a number.
std::optional<Key> key_from_name(std::string_view name);

// The character the key types on a United States layout, chosen by the
// Shift state alone (Caps Lock is not consulted): letters, digits and
// punctuation, and the keypad digits and operators (the same with or
// without Shift). Nothing for every other key, Space, Tab and Return
// included.
std::optional<char> key_char(HookKey key, bool shift);

// The label the front end shows for a pressed key ("a", "⏎", "⌘", "F5",
// "−" for the keypad minus, …), UTF-8; nothing for keys without one.
std::optional<std::string_view> key_label(HookKey key);

}  // namespace keyhook
