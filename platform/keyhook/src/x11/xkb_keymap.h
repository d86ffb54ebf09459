#pragma once

// The display's keyboard as the hook needs it: key codes to keys of the key
// set (through the XKB key names, so by position) and back, and the text a
// key types under a modifier state.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "keyhook/key.h"
#include "x11/xlib.h"

namespace keyhook::x11 {

class XkbKeymap {
 public:
  // Reads the keyboard of `display`; nothing when the display has no XKB or
  // does not describe its keys.
  static std::optional<XkbKeymap> load(Display* display);

  // The key at `keycode`; Unknown carrying the key code when the key set
  // does not name that position.
  HookKey key_for(std::uint8_t keycode) const;

  // The key code to post for `key`: its position on this keyboard, or the
  // code that Unknown and RawKey(LinuxXorgKeycode) carry when this keyboard
  // has it. Nothing otherwise.
  std::optional<std::uint8_t> keycode_for(HookKey key) const;

  // The text `keycode` types under `state` (the modifier and group bits of
  // a core key event); nothing when it types nothing or a control
  // character.
  std::optional<std::string> text_for(std::uint8_t keycode, unsigned state) const;
  // The same for a code that a client has bound to `bound` through the
  // core protocol (one group's symbols), which this description may not
  // show yet, or no longer: by the rules a core binding follows (a letter
  // bound alone types its capital under Shift or Caps Lock). A keypad key,
  // or another group, is read from the description.
  std::optional<std::string> text_for(std::uint8_t keycode, unsigned state,
                                      std::span<const std::uint32_t> bound) const;

 private:
  struct DescFree {
    void operator()(XkbDescPtr desc) const noexcept;
  };

  XkbKeymap() = default;

  std::unique_ptr<XkbDescRec, DescFree> desc_;
  std::array<std::optional<Key>, 256> keys_{};
};

}  // namespace keyhook::x11
