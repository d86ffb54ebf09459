#pragma once

// The input requests the server grabs send, through XCB on an Xlib
// connection.
//
// Xlib's wrappers of the XTEST and XInput requests find their display in a
// list that one lock of the whole process guards, and Xlib holds that lock
// while it connects a new display, until the server has answered it. While
// one connection has the server grabbed the server answers no other: such a
// request sent through Xlib inside a grab could wait for ever on a thread
// that was connecting, and the whole display with it. XCB locks only the
// connection it sends on.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "x11/xlib.h"

namespace keyhook::x11 {

// Learns the numbers of XTEST and XInput on this connection, so that the
// requests below need no round trip of their own; false without XTEST.
// Outside a grab.
bool prepare_xcb_input(Display* display);

// Fake input through the XTEST devices, as XTestFakeKeyEvent,
// XTestFakeButtonEvent and XTestFakeMotionEvent (on the pointer's screen)
// at the current time. Queued: the next round trip or flush sends them.
void xcb_fake_key(Display* display, unsigned code, bool press);
void xcb_fake_button(Display* display, unsigned button, bool press);
void xcb_fake_motion(Display* display, int x, int y);

// A key pressed or let go on this input device itself, as
// XTestFakeDeviceKeyEvent does, without a device opened first (a master
// keyboard cannot be). On a master keyboard it reaches the applications
// even while every keyboard of that master is grabbed, and a grab of them
// does not catch it. Queued, as above; on a device gone meanwhile it is
// refused, and the refusal dropped.
void xcb_fake_device_key(Display* display, int device, unsigned code, bool press);

// Asks the server for a reply and drops it unread. The server passes what
// a recording holds on to the recording client only as it sends a client
// some output; a key posted with no reply after it can stay there, unseen
// by the listener, until another client's round trip. Queued; nothing
// waits for the server, not even while another connection holds it.
void xcb_pass_recording_on(Display* display);

// The keys the core keyboard, the master the applications' key events
// come from, has down now, whichever of its keyboards pressed them: a bit
// a key code. Nothing when it cannot be asked. A round trip.
using KeysDown = std::array<std::uint8_t, 32>;
std::optional<KeysDown> xcb_core_keys_down(Display* display);
// Whether `keys` has `code` down.
inline bool has_key_down(const KeysDown& keys, unsigned code) {
  return code < 256 && (keys[code / 8] & (1U << (code % 8))) != 0;
}
// Marks `code` down or up in `keys`.
inline void set_key_down(KeysDown& keys, unsigned code, bool down) {
  if (code >= 256) return;
  const auto bit = static_cast<std::uint8_t>(1U << (code % 8));
  keys[code / 8] = static_cast<std::uint8_t>(down ? keys[code / 8] | bit : keys[code / 8] & ~bit);
}
// Whether the core keyboard has the key down now.
bool xcb_core_has_down(Display* display, unsigned code);

// XTEST's grab-control request with the default setting, a request that
// changes nothing and that a recording sees; its sequence number.
std::uint32_t xcb_default_grab_control(Display* display);

// Whether this input device has the key down, as the server keeps it for
// that device alone; false when it cannot be asked.
bool xcb_device_has_down(Display* display, int device, unsigned code);
// The same; nothing when there is no such device (or it cannot be asked).
std::optional<bool> xcb_device_key_down(Display* display, int device, unsigned code);

// A device listed a moment ago may be gone by the time it is asked about:
// a keyboard unplugged, another program's XTEST devices removed with their
// master. Through Xlib the server's refusal would go to the process's one
// error handler, whose default ends the program; these read it as a value.

// Whether the input device is one of XTEST's, by the property `marker`
// ("XTEST Device") the server marks them with; nothing when the device is
// gone.
std::optional<bool> xcb_is_xtest_device(Display* display, int device, std::uint32_t marker);

// Grabs the device's key presses and releases for this connection, on
// `window`, as XIGrabDevice does (asynchronous, no owner events); false
// when the grab is refused (another program holds the device) or the
// device is gone. A round trip.
bool xcb_grab_device_keys(Display* display, int device, std::uint32_t window);

// The same for each of `devices`, all asked at once, with the key repeat
// of the core keyboard (as XGetKeyboardControl gives it: only
// `global_auto_repeat` and `auto_repeats` are written, the repeat off when
// it cannot be read): the devices grabbed, in their order. One round trip.
std::vector<int> xcb_grab_devices_keys(Display* display, const std::vector<int>& devices, std::uint32_t window,
                                       XKeyboardState& control);

// Lets the device's grab go, as XIUngrabDevice does; a device gone by now
// took its grab with it. Queued.
void xcb_ungrab_device(Display* display, int device);

// One key code's symbols in the core keyboard's mapping, as
// XGetKeyboardMapping gives them, without the NoSymbols at the end.
using KeySymbols = std::vector<std::uint32_t>;

// Asks for a key code's symbols now and sends the request; the answer is
// read later, once, with `xcb_key_symbols_reply`, or dropped with
// `xcb_forget_reply`. Nothing waits for the server meanwhile, not even
// while another connection holds it.
std::uint32_t xcb_ask_key_symbols(Display* display, unsigned code);
// Empty when the code has none, or cannot be read.
KeySymbols xcb_key_symbols_reply(Display* display, std::uint32_t request);
void xcb_forget_reply(Display* display, std::uint32_t request);
// Asked and read in one go: a round trip.
KeySymbols xcb_key_symbols(Display* display, unsigned code);
// The highest key code without symbols that no key has down, outside
// `taken`; nothing when there is none.
std::optional<unsigned> xcb_unbound_key_code(Display* display, const std::set<unsigned>& taken);
// Binds these symbols to the key code (none: takes its symbols away), as
// XChangeKeyboardMapping does: on the core keyboard and the keyboards on
// it; and on `also`, a keyboard off it (grabbed), when given. Queued.
void xcb_bind_key_symbols(Display* display, unsigned code, const KeySymbols& symbols,
                          std::optional<int> also = std::nullopt);
// Gives `device`, a keyboard back on the core keyboard after a grab had it
// off, the core keyboard's symbols where they differ: bindings other
// programs made meanwhile did not reach it. A round trip; the changes are
// queued. False when the maps cannot be read.
bool xcb_catch_up_key_symbols(Display* display, int device);

}  // namespace keyhook::x11
