#pragma once

// One listening session through the RECORD extension: a control connection
// that sets the recording up (and later ends it), and a data connection
// that receives the recorded input, both opened and closed by the session.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "keyhook/hook.h"
#include "x11/xcb_input.h"
#include "x11/xlib.h"

namespace keyhook::x11 {

struct RecordConfig {
  std::string display;            // empty: $DISPLAY
  bool keyboard_only = false;     // record key events only
  std::optional<XID> own_client;  // a resource of the program's simulator connection
  // A resource of the key holder's connection, and what to call when the
  // recording reaches one of its no-op requests, with the request's
  // sequence number on that connection: everything the display took in
  // before it has been handed to `callback` by then.
  std::optional<XID> holder_client;
  std::function<void(unsigned long sequence)> on_marker;
  // The same for the simulator's requests that close a fake input's
  // window (see `XTestSimulator`), with their sequence numbers on its
  // connection.
  std::function<void(unsigned long sequence)> on_own_marker;
  // For the key codes a client has bound since the recording began: each
  // press of one, by the input device that pressed it (a keyboard of its
  // own, and its master after it), with the server's time stamp and what
  // the code had at that moment, whatever it was bound to since. Called
  // before the recording goes on past that press.
  std::function<void(int device, unsigned code, Time time, const KeySymbols& symbols)> on_bound_key_press;
  // Called once the display records: every event it takes in from then on
  // reaches `callback`, and so does every marker a client sends after
  // learning of this.
  std::function<void()> on_live;
  int stop_fd = -1;               // readable once the session is to end
};

// Records the display's input and hands each event to `callback` on the
// calling thread until `stop_fd` becomes readable; a press of a code a
// client has bound since the recording began types what that binding
// gives it then, whatever the keyboard's description says by the time the
// press is read. Returns once the recording has ended and both
// connections are closed. Leaves `stop_fd` as it is.
std::expected<void, HookListenError> record_input(const RecordConfig& config,
                                                  const HookCallback& callback);

}  // namespace keyhook::x11
