#pragma once

// The X libraries as the X11 back end uses them. Xlib names its event types
// with macros (KeyPress, KeyRelease, ButtonPress, ButtonRelease) that turn
// the hook's event kinds of the same names into numbers, so this header
// keeps the values under other names and removes the macros. X headers
// guard against a second inclusion, so the macros stay gone: files of this
// back end include X headers through here only.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// xtestproto.h needs the protocol types of Xproto.h.
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/extensions/xtestproto.h>

namespace keyhook::x11 {

inline constexpr int kXKeyPress = KeyPress;
inline constexpr int kXKeyRelease = KeyRelease;
inline constexpr int kXButtonPress = ButtonPress;
inline constexpr int kXButtonRelease = ButtonRelease;

}  // namespace keyhook::x11

#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
