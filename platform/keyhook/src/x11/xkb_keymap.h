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
#include <utility>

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

// Whether `event`, read on a connection that selected XKB's news of new
// keyboards and map changes, says the keyboard's description changed: a
// layout loaded, a key's symbols set through XKB or the core protocol.
bool tells_keyboard_change(const XEvent& event, int xkb_event_base);

// A connection's keyboard, kept as the server last described it, with the
// group and the locked modifiers of its state. The server tells the
// connection of every change on its own, as events; reading them asks it
// nothing, and the description is read again only after a change, so the
// text a key types costs no round trip while the keyboard stays as it is.
// The connection must read no events of its own: `catch_up` takes them all.
class FollowedKeyboard {
 public:
  // Asks the server for the news, then reads the description and the
  // state (in that order: a change in between is told all the same);
  // nothing when the display has no XKB or does not describe its keys.
  static std::optional<FollowedKeyboard> follow(Display* display);

  // Reads the news that came on `display`, the connection `follow` was
  // given, and the description again when it changed. Waits for nothing.
  void catch_up(Display* display);

  // The description as the server last told it; null when a change was
  // told and the description could not be read since (the next
  // `catch_up` tries again).
  const XkbKeymap* current() const { return stale_ ? nullptr : &keymap_; }
  // The description last read, for posting keys by their positions, which
  // a change of layout leaves where they are.
  const XkbKeymap& positions() const { return keymap_; }
  // The state a key event posted now is delivered with, before its own
  // Shift: the group and Caps Lock as they are.
  unsigned typing_state() const;

 private:
  FollowedKeyboard(XkbKeymap keymap, int xkb_event_base) : keymap_(std::move(keymap)), event_base_(xkb_event_base) {}

  XkbKeymap keymap_;
  int event_base_;
  bool stale_ = false;
  unsigned group_ = 0;
  unsigned locked_mods_ = 0;
};

}  // namespace keyhook::x11
