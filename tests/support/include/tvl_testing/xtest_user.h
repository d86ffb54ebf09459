#pragma once

// The user at the keyboard and mouse, for tests on an X server: another
// client that types and clicks through XTEST on a connection of its own,
// into a window of its own that has the focus. One object per thread.
//
// No X header is included here: theirs define macros (None, Bool, KeyPress)
// that clash with gtest and with names in the code under test, so each test
// includes them where it can undo what it must. Key symbols are Xlib's
// KeySym values (XK_a); the display is Xlib's Display.

#include <ostream>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace tvl_testing {

class XTestUser {
 public:
  // Connects to the display that DISPLAY names.
  XTestUser();
  ~XTestUser();
  XTestUser(const XTestUser&) = delete;
  XTestUser& operator=(const XTestUser&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The user's connection, for a test that changes the server itself.
  _XDisplay* display() const { return display_; }
  // The key code of a key symbol in the current keyboard mapping.
  unsigned code(unsigned long keysym) const;

  // From now on, types on the display's own keyboard, the one a person's
  // keys come from, instead of the XTEST keyboard that every program's
  // synthetic input shares. False when the display has none.
  bool use_real_keyboard();

  // Each call is on the server before it returns.
  void key(unsigned long keysym, bool press);
  void tap(unsigned long keysym);
  void move(int x, int y);
  void click(unsigned button);
  // A mouse button pressed or let go, for a drag.
  void button(unsigned button, bool press);

  // Maps a window, gives it the focus and waits until it has it. False
  // when the window manager never showed it or the focus never came.
  bool open_focused_window();
  // The key codes of the presses the window received since the last call.
  std::vector<unsigned> keys_received();
  // The same presses with the modifier state each came with.
  struct Press {
    unsigned code = 0;
    unsigned state = 0;
    bool operator==(const Press&) const = default;
    friend void PrintTo(const Press& press, std::ostream* out) {
      *out << "{code " << press.code << ", state " << press.state << "}";
    }
  };
  std::vector<Press> presses_received();

 private:
  bool wait_for_window_event(int type);

  _XDisplay* display_;
  unsigned long window_ = 0;
  void* keyboard_ = nullptr;  // XInput's XDevice of the real keyboard, once chosen
};

}  // namespace tvl_testing
