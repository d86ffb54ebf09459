#pragma once

// The log sink's output towards the pages: each line becomes the event
// "log://log" with {"message": the line, "level": its number} for each of
// the application's own windows (never one showing a plug-in's page, on
// "tavrel-plugin:"), sent from a task of the shared runtime so that
// logging never waits on the windows. Lines go nowhere until an application is attached
// and after it is detached.

#include "orvane_utils/log.h"

namespace shell {
class App;
}

namespace tavrel_lib::log_forward {

// The listener to give the log sink at start-up.
orvane_utils::log::LineListener listener();

// Forwards to `app` while it lives; stops at `stop` or destruction, after
// which no task touches the application.
class Forwarding {
 public:
  explicit Forwarding(shell::App& app);
  ~Forwarding() { stop(); }
  Forwarding(const Forwarding&) = delete;
  Forwarding& operator=(const Forwarding&) = delete;
  void stop();
};

}  // namespace tavrel_lib::log_forward
