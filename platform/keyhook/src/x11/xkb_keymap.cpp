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

// The first event number of XKB on this connection; nothing without XKB.
std::optional<int> xkb_event_base(Display* display) {
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return std::nullopt;
  return event_base;
}

}  // namespace

void XkbKeymap::DescFree::operator()(XkbDescPtr desc) const noexcept {
  XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
}

std::optional<XkbKeymap> XkbKeymap::load(Display* display) {
  if (!xkb_event_base(display)) return std::nullopt;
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

bool tells_keyboard_change(const XEvent& event, int xkb_event_base) {
  if (event.type == MappingNotify) return true;
  if (event.type != xkb_event_base) return false;
  const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
  return xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify;
}

std::optional<FollowedKeyboard> FollowedKeyboard::follow(Display* display) {
  const auto event_base = xkb_event_base(display);
  if (!event_base) return std::nullopt;
  constexpr unsigned kChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, kChanges, kChanges);
  // Only the parts of the state that change what a key of ours types; the
  // modifiers a person holds come and go with every key.
  constexpr unsigned long kTypingState = XkbGroupStateMask | XkbModifierLockMask;
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, kTypingState, kTypingState);
  auto keymap = XkbKeymap::load(display);
  XkbStateRec state{};
  if (!keymap || XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  FollowedKeyboard followed(std::move(*keymap), *event_base);
  followed.group_ = state.group;
  followed.locked_mods_ = state.locked_mods;
  return followed;
}

void FollowedKeyboard::catch_up(Display* display) {
  // Reading the new description takes a round trip during which further
  // changes may arrive; a few rounds settle any burst, and a change still
  // coming after them leaves the description stale until the next call.
  for (int round = 0;; ++round) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (tells_keyboard_change(event, event_base_)) {
        stale_ = true;
      } else if (event.type == event_base_) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbStateNotify) {
          group_ = static_cast<unsigned>(xkb.state.group);
          locked_mods_ = xkb.state.locked_mods;
        }
      }
    }
    if (!stale_ || round == 4) return;
    auto fresh = XkbKeymap::load(display);
    if (!fresh) return;
    keymap_ = std::move(*fresh);
    stale_ = false;
  }
}

unsigned FollowedKeyboard::typing_state() const { return XkbBuildCoreState(locked_mods_ & LockMask, group_); }

}  // namespace keyhook::x11
