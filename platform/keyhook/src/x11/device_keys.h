#pragma once

// The key state the server keeps for one keyboard device alone.

#include "x11/xlib.h"
// After xlib.h, which keeps Xlib's event-type macros out.
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

namespace keyhook::x11 {

// Whether this keyboard has the key down; false when it cannot be asked.
inline bool device_has_down(Display* display, XDevice* device, unsigned code) {
  XDeviceState* state = XQueryDeviceState(display, device);
  if (state == nullptr) return false;
  bool down = false;
  const auto* item = reinterpret_cast<const unsigned char*>(state->data);
  for (int i = 0; i < state->num_classes; ++i) {
    const auto* any = reinterpret_cast<const XInputClass*>(item);
    if (any->c_class == KeyClass) {
      const auto* keys = reinterpret_cast<const XKeyState*>(item);
      down = code < 256 && (static_cast<unsigned char>(keys->keys[code / 8]) & (1U << (code % 8))) != 0;
      break;
    }
    item += any->length;
  }
  XFreeDeviceState(state);
  return down;
}

}  // namespace keyhook::x11
