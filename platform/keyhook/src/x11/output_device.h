#pragma once

// The program's own keyboard on the display: an XInput 2 master keyboard
// (with the pointer every master comes with) that only the program types
// on. The server keeps each master's modifiers and key state apart, so the
// Control of a paste held here never meets a key another program types
// through the shared XTEST keyboard, and the key holder can grab every
// keyboard but this one, other programs' XTEST keyboard included.
//
// It lives only while the user's keys are held: a Chromium window (and so
// every Electron application) takes key events from one master keyboard
// alone, the last the server lists, which is this one while it exists; the
// user's own keys would reach such a window only once it is gone again.
// Every program learns of each master made or removed before any key that
// follows, so the program's keys, made on this one, and the user's, given
// back after it is removed, both arrive.

#include <optional>

#include "x11/xlib.h"
// After xlib.h, which keeps Xlib's event-type macros out.
#include <X11/extensions/XInput.h>

namespace keyhook::x11 {

// The name the server's masters are made from ("... keyboard", "...
// pointer", "... XTEST keyboard"); a master left behind by a program that
// did not stop is found by it and used again.
inline constexpr const char* kOutputMasterName = "tvl output";

class OutputDevice {
 public:
  // Finds or makes the master on `display` (which must outlive it) and
  // opens its XTEST keyboard. Nothing when the display has no XInput 2.2
  // or refused the master; the caller then types on the shared keyboard.
  // Has the server's errors on `display` kept for these calls, instead of
  // ending the program as Xlib's default handler does; once per
  // connection, before `open`. False when that is not possible.
  static bool keep_errors(Display* display);
  static std::optional<OutputDevice> open(Display* display);
  // Removes a master of this name that a program which did not stop left
  // on `display`; while it is there the user's keys do not reach Chromium.
  static void remove_left_behind(Display* display);
  ~OutputDevice();
  OutputDevice(OutputDevice&& other) noexcept;
  OutputDevice& operator=(OutputDevice&&) = delete;
  OutputDevice(const OutputDevice&) = delete;
  OutputDevice& operator=(const OutputDevice&) = delete;

  // Posts one key on the program's keyboard, to the window the user's
  // keyboard has the focus in. False when the device is gone (another
  // instance took the master away): the caller opens it again.
  bool post_key(unsigned code, bool press);
  // Whether the server said keyboards came or went since the last call,
  // so that this device may be gone.
  bool hierarchy_changed();
  // Takes the master away, its devices with it, when no key is down on it.
  void remove();

  int keyboard() const { return slave_; }

 private:
  OutputDevice() = default;
  bool still_there();
  void follow_focus();
  void copy_keymap();

  Display* display_ = nullptr;
  int xi_opcode_ = 0;
  int master_ = 0;
  int master_pointer_ = 0;
  int slave_ = 0;
  int user_keyboard_ = 0;  // the master a person's keys reach the windows through
  XDevice* device_ = nullptr;
  bool gone_ = false;  // the server took the devices away
};

}  // namespace keyhook::x11
