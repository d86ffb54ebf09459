#pragma once

// The applications and toast plug-ins in the program: their page commands
// ("plugin:applications|…", "plugin:toast-window|…") and the service that
// owns what they answer from (the application list with its cache file and
// workers, the toast and its state), made at its start and managed in the
// application, which the commands find there.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavrel_lib/apps/app_list.h"
#include "tavrel_lib/service/service.h"

namespace shell {
class App;
}

namespace tavrel_lib::apps {

class Toast;

// Shows the toast for an action; handed to whoever shows it from the back
// end (the tray's delayed screenshot).
using ShowToast =
    std::function<std::expected<void, std::string>(shell::App&, std::string_view action)>;

struct ToastServiceHooks {
  // Receives the toast's show at each start.
  std::function<void(shell::App&, ShowToast)> offer_show_toast;
  // Closes the sign-in window; called as the service stops.
  std::function<void(shell::App&)> close_sign_in_window;
  // The lister the list scans with; the desktop's entries when unset.
  std::function<std::shared_ptr<AppLister>(shell::App&)> make_lister;
};

std::shared_ptr<service::Service> make_toast_service(ToastServiceHooks hooks = {});

// Registers the eight page commands. Before the service starts they answer
// that the list or the toast is not running.
void install_apps_plugins(shell::App& app);

}  // namespace tavrel_lib::apps
