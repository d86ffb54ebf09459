#pragma once

// Asks the application with the keyboard focus whether it has handled the
// events sent to it so far: the window manager's ping (_NET_WM_PING), which
// an application answers from its main loop, after every event queued
// before it.

#include <chrono>
#include <mutex>
#include <string>

#include "keyhook/hook.h"
#include "x11/display.h"
#include "x11/xlib.h"

namespace keyhook::x11 {

class FocusPing {
 public:
  explicit FocusPing(std::string display_name);
  FocusPing(const FocusPing&) = delete;
  FocusPing& operator=(const FocusPing&) = delete;

  // Pings the focused top-level window and waits at most `limit` for its
  // answer; safe from any thread. Events posted on another connection
  // before the call come first only when that connection's requests were
  // carried out (the simulator syncs after each event).
  FocusedAnswer ask(std::chrono::milliseconds limit);

 private:
  bool connect();  // holds mutex_
  // The focused window, or its nearest ancestor below the root, that takes
  // pings; None when there is none.
  Window pinged_window();                                                       // holds mutex_
  FocusedAnswer ping_and_wait(Window window, std::chrono::milliseconds limit);  // holds mutex_

  std::mutex mutex_;
  const std::string display_name_;
  DisplayPtr display_;
  Atom protocols_ = None;
  Atom ping_ = None;
  long next_stamp_ = 1;
};

}  // namespace keyhook::x11
