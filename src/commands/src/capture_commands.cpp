#include "tavrel_lib/commands/capture_commands.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "pixgrab/screens.h"
#include "shell/app.h"
#include "tavrel_lib/capture/running_apps.h"
#include "tavrel_lib/capture/window_query.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::capture::basic";

// The screens, made at the first call that needs them: listing the bindings
// opens no display.
class LazyScreens {
 public:
  std::expected<std::vector<pixgrab::Monitor>, std::string> monitors() {
    std::call_once(made_, [this] {
      const char* display = std::getenv("DISPLAY");
      const bool x11 = display != nullptr && display[0] != '\0';
      screens_ = pixgrab::create_screens(x11 ? pixgrab::Backend::X11 : pixgrab::Backend::Headless);
    });
    return screens_->monitors();
  }

 private:
  std::once_flag made_;
  std::unique_ptr<pixgrab::Screens> screens_;
};

}  // namespace

CaptureCommandPorts window_layer_ports(Dispatcher& dispatcher) {
  shell::App& app = dispatcher.app();
  auto screens = std::make_shared<LazyScreens>();
  CaptureCommandPorts ports;
  ports.running_window_apps = [&app, screens]() -> std::vector<std::string> {
    const auto platform = app.state<keyboard::EnginePlatform>();
    if (!platform || !(*platform)->workspace) {
      orvane_utils::log::warn(kTarget, "[Capture] list_running_window_apps: the desktop is not set up yet");
      return {};
    }
    const capture::WindowLayer windows(*(*platform)->workspace, [screens] { return screens->monitors(); }, nullptr);
    return capture::list_running_window_apps(windows);
  };
  return ports;
}

void bind_capture_commands(Dispatcher& dispatcher) { bind_capture_commands(dispatcher, window_layer_ports(dispatcher)); }

void bind_capture_commands(Dispatcher& dispatcher, CaptureCommandPorts ports) {
  if (!ports.running_window_apps) throw std::invalid_argument("the capture commands need every port");
  must(bind_blocking_command(dispatcher, "list_running_window_apps", CommandKind::Async,
                             [list = std::move(ports.running_window_apps)] { return list(); }));
}

}  // namespace tavrel_lib::commands
