#include <array>
#include <utility>

#include "keyhook/keycodes.h"

namespace keyhook::keycodes::xkb {
namespace {

// The names of the "evdev" key codes, which every current X server loads;
// the key positions are those of a United States PC keyboard.
constexpr std::array<std::pair<Key, std::string_view>, 131> kNames{{
    {Key::Alt, "LALT"},
    {Key::AltGr, "RALT"},
    {Key::Backspace, "BKSP"},
    {Key::CapsLock, "CAPS"},
    {Key::ControlLeft, "LCTL"},
    {Key::ControlRight, "RCTL"},
    {Key::Delete, "DELE"},
    {Key::DownArrow, "DOWN"},
    {Key::End, "END"},
    {Key::Escape, "ESC"},
    {Key::F1, "FK01"},
    {Key::F10, "FK10"},
    {Key::F11, "FK11"},
    {Key::F12, "FK12"},
    {Key::F13, "FK13"},
    {Key::F14, "FK14"},
    {Key::F15, "FK15"},
    {Key::F16, "FK16"},
    {Key::F17, "FK17"},
    {Key::F18, "FK18"},
    {Key::F19, "FK19"},
    {Key::F20, "FK20"},
    {Key::F21, "FK21"},
    {Key::F22, "FK22"},
    {Key::F23, "FK23"},
    {Key::F24, "FK24"},
    {Key::F2, "FK02"},
    {Key::F3, "FK03"},
    {Key::F4, "FK04"},
    {Key::F5, "FK05"},
    {Key::F6, "FK06"},
    {Key::F7, "FK07"},
    {Key::F8, "FK08"},
    {Key::F9, "FK09"},
    {Key::Home, "HOME"},
    {Key::LeftArrow, "LEFT"},
    {Key::MetaLeft, "LWIN"},
    {Key::MetaRight, "RWIN"},
    {Key::PageDown, "PGDN"},
    {Key::PageUp, "PGUP"},
    {Key::Return, "RTRN"},
    {Key::RightArrow, "RGHT"},
    {Key::ShiftLeft, "LFSH"},
    {Key::ShiftRight, "RTSH"},
    {Key::Space, "SPCE"},
    {Key::Tab, "TAB"},
    {Key::UpArrow, "UP"},
    {Key::PrintScreen, "PRSC"},
    {Key::ScrollLock, "SCLK"},
    {Key::Pause, "PAUS"},
    {Key::NumLock, "NMLK"},
    {Key::BackQuote, "TLDE"},
    {Key::Num1, "AE01"},
    {Key::Num2, "AE02"},
    {Key::Num3, "AE03"},
    {Key::Num4, "AE04"},
    {Key::Num5, "AE05"},
    {Key::Num6, "AE06"},
    {Key::Num7, "AE07"},
    {Key::Num8, "AE08"},
    {Key::Num9, "AE09"},
    {Key::Num0, "AE10"},
    {Key::Minus, "AE11"},
    {Key::Equal, "AE12"},
    {Key::KeyQ, "AD01"},
    {Key::KeyW, "AD02"},
    {Key::KeyE, "AD03"},
    {Key::KeyR, "AD04"},
    {Key::KeyT, "AD05"},
    {Key::KeyY, "AD06"},
    {Key::KeyU, "AD07"},
    {Key::KeyI, "AD08"},
    {Key::KeyO, "AD09"},
    {Key::KeyP, "AD10"},
    {Key::LeftBracket, "AD11"},
    {Key::RightBracket, "AD12"},
    {Key::KeyA, "AC01"},
    {Key::KeyS, "AC02"},
    {Key::KeyD, "AC03"},
    {Key::KeyF, "AC04"},
    {Key::KeyG, "AC05"},
    {Key::KeyH, "AC06"},
    {Key::KeyJ, "AC07"},
    {Key::KeyK, "AC08"},
    {Key::KeyL, "AC09"},
    {Key::SemiColon, "AC10"},
    {Key::Quote, "AC11"},
    {Key::BackSlash, "BKSL"},
    {Key::IntlBackslash, "LSGT"},
    {Key::IntlRo, "AB11"},
    {Key::IntlYen, "AE13"},
    {Key::KanaMode, "HKTG"},
    {Key::KeyZ, "AB01"},
    {Key::KeyX, "AB02"},
    {Key::KeyC, "AB03"},
    {Key::KeyV, "AB04"},
    {Key::KeyB, "AB05"},
    {Key::KeyN, "AB06"},
    {Key::KeyM, "AB07"},
    {Key::Comma, "AB08"},
    {Key::Dot, "AB09"},
    {Key::Slash, "AB10"},
    {Key::Insert, "INS"},
    {Key::KpReturn, "KPEN"},
    {Key::KpMinus, "KPSU"},
    {Key::KpPlus, "KPAD"},
    {Key::KpMultiply, "KPMU"},
    {Key::KpDivide, "KPDV"},
    {Key::KpDecimal, "KPDL"},
    {Key::KpEqual, "KPEQ"},
    {Key::KpComma, "I129"},
    {Key::Kp0, "KP0"},
    {Key::Kp1, "KP1"},
    {Key::Kp2, "KP2"},
    {Key::Kp3, "KP3"},
    {Key::Kp4, "KP4"},
    {Key::Kp5, "KP5"},
    {Key::Kp6, "KP6"},
    {Key::Kp7, "KP7"},
    {Key::Kp8, "KP8"},
    {Key::Kp9, "KP9"},
    {Key::VolumeUp, "VOL+"},
    {Key::VolumeDown, "VOL-"},
    {Key::VolumeMute, "MUTE"},
    {Key::Lang1, "HNGL"},
    {Key::Lang2, "HJCV"},
    {Key::Lang3, "KATA"},
    {Key::Lang4, "HIRA"},
    {Key::Apps, "COMP"},
    {Key::Help, "HELP"},
    {Key::Sleep, "I150"},
}};

// Other names some keyboard descriptions give the same positions; read,
// never written.
constexpr std::array<std::pair<Key, std::string_view>, 5> kAliases{{
    {Key::BackSlash, "AC12"},
    {Key::Apps, "MENU"},
    {Key::MetaLeft, "LMTA"},
    {Key::MetaRight, "RMTA"},
    {Key::AltGr, "ALGR"},
}};

constexpr bool every_row_named() {
  for (const auto& [key, name] : kNames) {
    if (name.empty()) return false;
  }
  return true;
}
static_assert(every_row_named(), "kNames is longer than its rows");

}  // namespace

std::optional<Key> key_from_name(std::string_view name) {
  for (const auto& [key, n] : kNames) {
    if (n == name) return key;
  }
  for (const auto& [key, n] : kAliases) {
    if (n == name) return key;
  }
  return std::nullopt;
}

std::optional<std::string_view> name_from_key(HookKey key) {
  if (key.key() == Key::Unknown || key.key() == Key::RawKey) return std::nullopt;
  for (const auto& [k, n] : kNames) {
    if (k == key.key()) return n;
  }
  return std::nullopt;
}

}  // namespace keyhook::keycodes::xkb
