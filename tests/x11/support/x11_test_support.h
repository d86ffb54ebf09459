#pragma once

// What the X11 tests share: the X headers, included after gtest (their None
// and Bool macros break it) and without Xlib's event-type macros (they
// would turn the hook's event kinds of the same names into numbers), and a
// wait for a condition.

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "tvl_testing/xtest_user.h"

namespace tvl_x11_test {

// Polls `done` until it holds; false when `timeout` passed first.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The user's keyboard: another client typing through XTEST on the display's
// own keyboard, where a person's keys come from; or, as on-screen
// keyboards, remote desktops and xdotool type, on the XTEST keyboard that
// every program's synthetic input shares.
class Keyboard {
 public:
  enum class Source { Real, SharedXTest };

  explicit Keyboard(Source source = Source::Real) {
    if (source == Source::Real) {
      EXPECT_TRUE(user_.use_real_keyboard()) << "the display has no keyboard but the XTEST one";
    }
    // A person lets go of a key within a tenth of a second. A test process
    // the loaded machine stops between a press and its release would hold
    // the key long enough for the display to repeat it, which no typist
    // meant: repeats start after ten seconds here. A press of a key still
    // down is a repeat all the same while the key repeat is on.
    EXPECT_TRUE(XkbSetAutoRepeatRate(user_.display(), XkbUseCoreKbd, 10'000, 40));
    XSync(user_.display(), False);
  }

  // The key symbol that types `c`: letters (a capital's key is its small
  // letter's), digits, space and the ASCII punctuation that needs no Shift.
  static KeySym symbol(char c) {
    if (c == ' ') return XK_space;
    if (c >= 'A' && c <= 'Z') return static_cast<KeySym>(c - 'A' + 'a');
    return static_cast<KeySym>(c);
  }

  // The display's key repeat, which some users turn off (`xset r off`):
  // a press of a key still down somewhere is then dropped, not taken for a
  // repeat.
  void set_key_repeat(bool on) {
    if (on) {
      XAutoRepeatOn(user_.display());
    } else {
      XAutoRepeatOff(user_.display());
    }
    XSync(user_.display(), False);
  }

  // The delay before the key repeat starts and the time between repeats,
  // for a test that needs the display's repeat as a person has it.
  void set_repeat_rate(std::chrono::milliseconds delay, std::chrono::milliseconds interval) {
    XkbSetAutoRepeatRate(user_.display(), XkbUseCoreKbd, static_cast<unsigned>(delay.count()),
                         static_cast<unsigned>(interval.count()));
    XSync(user_.display(), False);
  }

  // A Shift tap: seen by a listener, types nothing.
  void shift() { user_.tap(XK_Shift_L); }

  // One press and release of the key with this symbol.
  void tap(KeySym sym) { user_.tap(sym); }
  // Half of a tap, for keys held down while others are pressed.
  void press(KeySym sym) { user_.key(sym, true); }
  void release(KeySym sym) { user_.key(sym, false); }

  // Types what `symbol` can, one key every `interval`; a capital with
  // Shift held around its key, as a person types it.
  void type(std::string_view text, std::chrono::milliseconds interval) {
    for (const char c : text) {
      const KeySym sym = symbol(c);
      const bool capital = c >= 'A' && c <= 'Z';
      if (capital) user_.key(XK_Shift_L, true);
      user_.key(sym, true);
      std::this_thread::sleep_for(interval / 2);
      user_.key(sym, false);
      if (capital) user_.key(XK_Shift_L, false);
      std::this_thread::sleep_for(interval - interval / 2);
    }
  }

 private:
  tvl_testing::XTestUser user_;
};

}  // namespace tvl_x11_test
