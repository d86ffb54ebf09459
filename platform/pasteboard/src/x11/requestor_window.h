#pragma once

// The window of a program that asked for a selection of ours, and the
// requests of one answer to it. The window is another program's: it may
// destroy it at any moment (a program quitting as it pastes), and what it
// names (a MULTIPLE's list, a target) is its own choice. Each request goes
// out checked over the XCB side of our Xlib connection, so that a refusal
// comes back here as a value: through Xlib its error would go to the
// process's one error handler, whose default ends the program. Used on the
// connection's one thread only.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace pasteboard::x11 {

// Frees a reply XCB handed over.
struct ReplyFree {
  void operator()(void* reply) const noexcept { std::free(reply); }
};

class RequestorWindow {
 public:
  // A request made, to ask about once settled.
  using Request = std::size_t;

  // What the server refused, and with which error.
  struct Refusal {
    std::uint8_t error_code = 0;
    std::uint8_t major_code = 0;
  };

  RequestorWindow(xcb_connection_t* connection, xcb_window_t window);
  // Refusals not asked about are dropped, without a round trip.
  ~RequestorWindow();
  RequestorWindow(const RequestorWindow&) = delete;
  RequestorWindow& operator=(const RequestorWindow&) = delete;

  xcb_window_t window() const { return window_; }

  // Replaces `property` by `count` items of `format` bits (8, 16, 32).
  Request change(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::uint32_t count, const void* data);
  // Sends the SelectionNotify that tells the requestor its answer. Neither
  // goes out to a window known to be gone: such a request counts as
  // refused.
  Request notify(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time);
  // The 32-bit items of `property` (one round trip); nothing when the
  // property is absent, of another format, or the request was refused.
  std::optional<std::vector<std::uint32_t>> read_list(xcb_atom_t property);

  // Waits until the server has carried out every request made so far: one
  // round trip, none when nothing is pending. Also tells the server passed
  // a notice on before a request made later on another connection.
  void settle();
  // Whether the server refused `request`; known once settled.
  bool refused(Request request) const;
  // A refusal met so far: the window's being gone when it was, else the
  // first one.
  const std::optional<Refusal>& refusal() const { return refusal_; }
  // Whether a request was refused for naming a window that does not exist.
  bool gone() const;

 private:
  Request sent(xcb_void_cookie_t cookie);
  Request unsent();
  void note(xcb_generic_error_t* error, Request request);

  xcb_connection_t* const connection_;
  const xcb_window_t window_;
  // By request; `settled_` of them asked about.
  std::vector<xcb_void_cookie_t> cookies_;
  std::vector<bool> refused_;
  std::size_t settled_ = 0;
  std::optional<Refusal> refusal_;
};

}  // namespace pasteboard::x11
