#pragma once

// What can be posted at all, whatever the display: the checks the headless
// and the X11 simulator share, so both refuse the same events.

#include <cstdint>
#include <optional>

#include "keyhook/event.h"

namespace keyhook {

// The range of X key codes.
inline constexpr std::uint32_t kMinKeycode = 8;
inline constexpr std::uint32_t kMaxKeycode = 255;

// The X key code that `Unknown` and RawKey(LinuxXorgKeycode) carry, when it
// is a possible key code; nothing for every other key.
std::optional<std::uint8_t> carried_keycode(HookKey key);

// True when the key has a key code on a United States X keyboard, or
// carries one.
bool key_postable(HookKey key);

// The X button number of Left (1), Middle (2) and Right (3); nothing for
// other buttons.
std::optional<std::uint8_t> x_button(HookButton button);

// A position the X protocol can carry: finite, within -32768..32767.
bool move_postable(const MouseMove& move);

// Deltas within the signed 32-bit range.
bool wheel_postable(const Wheel& wheel);

// The checks above, by kind.
bool postable(const HookEventKind& kind);

}  // namespace keyhook
