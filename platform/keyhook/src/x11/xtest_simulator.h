#pragma once

// Posts input through the XTEST extension, on one connection of its own
// that lives as long as the simulator, so a recording can tell the
// program's own input apart by the connection it came from.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "keyhook/hook.h"
#include "x11/display.h"
#include "x11/xcb_input.h"
#include "x11/xkb_keymap.h"
#include "x11/xlib.h"

namespace keyhook::x11 {

class XTestSimulator {
 public:
  explicit XTestSimulator(std::string display_name);
  ~XTestSimulator();
  XTestSimulator(const XTestSimulator&) = delete;
  XTestSimulator& operator=(const XTestSimulator&) = delete;

  // Posts `kind` and flushes; safe from any thread. Connects on first use
  // (and again after a failed attempt).
  std::expected<void, SimulateError> simulate(const HookEventKind& kind);
  // Posts them all under one grab of the server, so that no other
  // client's request, another program's fake input included, is carried
  // out between them; posts nothing when one of them cannot be posted.
  // Nothing inside the grab waits for another client.
  std::expected<void, SimulateError> simulate_together(std::span<const HookEventKind> kinds);
  // Backspaces under one grab of the server, `count` and as many as
  // `slipped` answers once every key of another client has been carried
  // out: first a marker request that a recording sees, its sequence number
  // told to `marker_next` before it goes, then `slipped`, then the keys.
  // `slipped` waits for the listener, which may itself be waiting for the
  // server (it reads the keyboard's description again when that changes):
  // it answers nothing when the listener has not reached the marker soon,
  // and the server is then let go, `caught_up` waits outside the grab for
  // the listener to reach the marker, and all begins again with a new
  // one. The last time round (`slipped` is told so) it always answers.
  // When `settled` says, once the server is held, that the listener has
  // nothing left to show before the Backspaces, `slipped` is asked at once
  // (as the last time round), with no marker and no round trip before the
  // keys. How many Backspaces went.
  std::expected<std::size_t, SimulateError> erase_together(
      std::size_t count, const std::function<bool()>& settled,
      const std::function<void(std::uint32_t)>& marker_next,
      const std::function<std::optional<std::size_t>(bool last)>& slipped,
      const std::function<void(std::uint32_t)>& caught_up);

  // A resource owned by the simulator's connection, which names that
  // connection to a recording. Connects when needed; nothing when the
  // display cannot be reached or offers no XTEST.
  std::optional<XID> client_resource();

  // The key code that types `key` on the display's keyboard; nothing when
  // the display cannot be reached or has no such key.
  std::optional<unsigned> keycode(HookKey key);

  // What each stroke types posted now (see `InputInjector::texts_typed`),
  // on the keyboard as the server last told it, with its state's group and
  // Caps Lock: no round trip unless the keyboard changed since the last
  // call. Nothing when the display cannot be reached or its changed
  // description cannot be read.
  std::optional<std::vector<std::string>> texts_typed(std::span<const KeyStroke> strokes);

  // Whether Control, Alt (Mod1), Super (Mod4) or AltGr (Mod5) is down now;
  // false when the display cannot be reached.
  bool modifiers_held();

 private:
  bool connect();  // holds mutex_
  // Connects, and takes in the changes of the keyboard the server told
  // since (see `FollowedKeyboard`), asking it nothing unless the keyboard
  // changed; outside a grab of the server. Holds mutex_.
  bool connect_and_catch_up();
  // Whether `post` can post the kind on this display; holds mutex_.
  bool accepts(const HookEventKind& kind);
  // Posts it without waiting for the server; holds mutex_.
  bool post(const HookEventKind& kind);
  bool post_key(HookKey key, bool press);
  bool post_button(std::uint8_t button, bool press);
  void post_wheel(std::int64_t steps, std::uint8_t positive, std::uint8_t negative);
  // The fake input goes through XCB, the grabs' requests included; see
  // xcb_input.h. Returns the request's sequence number.
  std::uint32_t close_input_window();
  // A key the core keyboard has down goes up first: the server drops a
  // press of a key it has down, which would lose ours. Holds mutex_,
  // inside the server grab or outside. `run`: the keys down during a run
  // of events under one grab, asked here when empty, and marked with this
  // key's press.
  void make_way_for(HookKey key, std::optional<KeysDown>* run = nullptr);
  // The core keyboard's device; nothing when the display has no XInput 2.
  static std::optional<int> find_core_keyboard(Display* display);

  std::mutex mutex_;
  const std::string display_name_;
  DisplayPtr display_;
  // The keyboard as the server last told it; empty without XKB.
  std::optional<FollowedKeyboard> keyboard_;
  Pixmap marker_ = 0;
  std::optional<int> core_keyboard_;  // where our keys go; else the XTEST keyboard
  int pointer_buttons_ = 0;
};

}  // namespace keyhook::x11
