#pragma once

// The log sink's output towards the pages: each line becomes the event
// "log://log" with {"message": the line, "level": its number} for each of
// the application's own windows (never one showing a plug-in's page, on
// "tavrel-plugin:"), sent from a task of the application's runtime so that
// logging never waits on the windows. Lines go nowhere until an
// application is attached and after it is detached.

#include <memory>
#include <shared_mutex>

#include "orvane_utils/log.h"

namespace shell {
class App;
}

namespace tavrel_lib::app::log_forward {

// Made before the log sink is installed, whose listener it gives; the
// application is attached once it runs. Safe from any thread.
class Forwarder : public std::enable_shared_from_this<Forwarder> {
 public:
  // The listener to give the log sink; it keeps this forwarder alive.
  orvane_utils::log::LineListener listener();

  // Forwards to `app`, which must stay alive until `detach`.
  void attach(shell::App& app);
  // After it returns, no task of the forwarder touches the application.
  void detach();

 private:
  void forward(std::string_view line, orvane_utils::log::Level level);

  std::shared_mutex mutex_;
  shell::App* app_ = nullptr;
};

}  // namespace tavrel_lib::app::log_forward
