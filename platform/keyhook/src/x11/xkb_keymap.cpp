#include "x11/xkb_keymap.h"

#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

#include "keyhook/keycodes.h"
#include "posting_rules.h"

namespace keyhook::x11 {
namespace {

std::optional<std::string> text_of(KeySym sym) {
  if (sym == NoSymbol) return std::nullopt;
  const auto xkb_sym = static_cast<xkb_keysym_t>(sym);
  const std::uint32_t code_point = xkb_keysym_to_utf32(xkb_sym);
  if (code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0)) return std::nullopt;
  char buffer[8];
  const int written = xkb_keysym_to_utf8(xkb_sym, buffer, sizeof buffer);
  if (written <= 1) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(written - 1));
}

}  // namespace

void XkbKeymap::DescFree::operator()(XkbDescPtr desc) const noexcept {
  XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
}

std::optional<XkbKeymap> XkbKeymap::load(Display* display) {
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
    return std::nullopt;
  }
  XkbKeymap keymap;
  keymap.desc_.reset(XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd));
  if (!keymap.desc_) return std::nullopt;
  if (XkbGetNames(display, XkbKeyNamesMask, keymap.desc_.get()) != Success ||
      keymap.desc_->names == nullptr || keymap.desc_->names->keys == nullptr) {
    return std::nullopt;
  }
  const XkbDescRec& desc = *keymap.desc_;
  for (unsigned code = desc.min_key_code; code <= desc.max_key_code; ++code) {
    const char* raw = desc.names->keys[code].name;
    const std::string_view name(raw, ::strnlen(raw, XkbKeyNameLength));
    keymap.keys_[code] = keycodes::xkb::key_from_name(name);
  }
  return keymap;
}

HookKey XkbKeymap::key_for(std::uint8_t keycode) const {
  if (const auto& key = keys_[keycode]) return *key;
  return HookKey::unknown(keycode);
}

std::optional<std::uint8_t> XkbKeymap::keycode_for(HookKey key) const {
  if (const auto code = carried_keycode(key)) {
    if (*code >= desc_->min_key_code && *code <= desc_->max_key_code) return code;
    return std::nullopt;
  }
  for (unsigned code = desc_->min_key_code; code <= desc_->max_key_code; ++code) {
    if (keys_[code] == key.key()) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

std::optional<std::string> XkbKeymap::text_for(std::uint8_t keycode, unsigned state) const {
  KeySym sym = NoSymbol;
  unsigned consumed = 0;
  if (!XkbTranslateKeyCode(desc_.get(), keycode, state, &consumed, &sym)) return std::nullopt;
  return text_of(sym);
}

std::optional<std::string> XkbKeymap::text_for(std::uint8_t keycode, unsigned state,
                                               std::span<const std::uint32_t> bound) const {
  KeySym first = bound.empty() ? NoSymbol : bound[0];
  KeySym second = bound.size() > 1 ? bound[1] : NoSymbol;
  if (XkbGroupForCoreState(state) != 0 || IsKeypadKey(first) || IsKeypadKey(second)) {
    return text_for(keycode, state);
  }
  KeySym lower = NoSymbol;
  KeySym upper = NoSymbol;
  XConvertCase(first, &lower, &upper);
  // One symbol alone stands for both levels: a letter's two cases, or the
  // same symbol twice. A letter's two cases are toggled by Caps Lock too.
  if (second == NoSymbol) {
    first = lower;
    second = upper;
  }
  const bool letter = lower != upper && first == lower && second == upper;
  const bool shifted = ((state & ShiftMask) != 0) != (letter && (state & LockMask) != 0);
  return text_of(shifted ? second : first);
}

}  // namespace keyhook::x11
