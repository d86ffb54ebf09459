#pragma once

// The plug-in back ends as a service: while it runs, servers idle for
// longer than the settings' time-out are stopped within about a second,
// and a lowered instance limit is applied at once; its stop ends every
// back end (the services stop on every way out of the program). It works
// on the application's `BackendServerRegistry`.

#include <functional>
#include <memory>

#include "tavrel_lib/service/service.h"

namespace shell {
class App;
}

namespace tavrel_lib::plugin {

struct BackendServiceHooks {
  // Hands the application (the tray's Quit, Restart and update) the stop
  // of every back end, at start.
  std::function<void(shell::App&, std::function<void()> stop_all)> offer_stop_all;
};

std::shared_ptr<service::Service> make_plugin_backend_service(BackendServiceHooks hooks = {});

}  // namespace tavrel_lib::plugin
