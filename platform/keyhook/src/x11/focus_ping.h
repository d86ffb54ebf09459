#pragma once

// Asks the application with the keyboard focus whether it has handled the
// events sent to it so far: the window manager's ping (_NET_WM_PING), which
// an application answers from its main loop, after every event queued
// before it.
//
// The windows asked are other programs', which may be destroyed at any
// moment, between two of the ping's requests too. The ping talks to the
// server over an XCB connection of its own and reads each refusal as a
// value: a request about a window that is gone is answered "gone", where
// through Xlib its error would go to the process's one error handler,
// whose default ends the program.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "keyhook/hook.h"

namespace keyhook::x11 {

// How a window answered a ping: as `FocusedAnswer`, or it went away
// (destroyed before or while it was asked).
enum class WindowAnswer { Answered, Busy, CannotAsk, Gone };

class FocusPing {
 public:
  explicit FocusPing(std::string display_name);
  FocusPing(const FocusPing&) = delete;
  FocusPing& operator=(const FocusPing&) = delete;

  // Pings the focused top-level window and waits at most `limit` for its
  // answer; safe from any thread. Events posted on another connection
  // before the call come first only when that connection's requests were
  // carried out (the simulator syncs after each event). A focused window
  // that goes away meanwhile hands the focus on: the window that has it
  // then is asked instead, within the same limit.
  FocusedAnswer ask(std::chrono::milliseconds limit);

  // Pings `window`, or its nearest ancestor below the root that takes
  // pings, and waits at most `limit` for its answer. CannotAsk when none
  // takes pings or the display cannot be reached; Gone as soon as the
  // window (or an ancestor on the way) is found destroyed. Safe from any
  // thread.
  WindowAnswer ask_window(xcb_window_t window, std::chrono::milliseconds limit);

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
  };

  bool connect();  // holds mutex_
  // Those below hold mutex_, on a connection made.
  xcb_window_t focused_window();
  // `window` or its nearest ancestor that takes pings: XCB_NONE when none
  // does; `gone` set when one on the way was found destroyed.
  xcb_window_t pinged_from(xcb_window_t window, bool& gone);
  WindowAnswer ping_and_wait(xcb_window_t window, std::chrono::steady_clock::time_point deadline);
  WindowAnswer ask_window_until(xcb_window_t window, std::chrono::steady_clock::time_point deadline);
  // Drops the events that came between questions.
  void drop_events();

  std::mutex mutex_;
  const std::string display_name_;
  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t protocols_ = XCB_NONE;
  xcb_atom_t ping_ = XCB_NONE;
  std::uint32_t next_stamp_ = 1;
};

}  // namespace keyhook::x11
