#include "tavrel_lib/commands/capture_commands.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/running_apps.h"
#include "tavrel_lib/capture/window_query.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kCaptureTarget = "tavrel_lib::capture::basic";

using capture::scap_wrapper::MonitorRegistry;

}  // namespace

CaptureCommandPorts window_layer_ports(Dispatcher& dispatcher) {
  shell::App& app = dispatcher.app();
  CaptureCommandPorts ports;
  ports.running_window_apps = [&app]() -> std::vector<std::string> {
    const auto platform = app.state<keyboard::EnginePlatform>();
    const auto registry = app.state<MonitorRegistry>();
    if (!platform || !(*platform)->workspace || !registry) {
      orvane_utils::log::warn(kCaptureTarget, "[Capture] list_running_window_apps: the desktop is not set up yet");
      return {};
    }
    const capture::WindowLayer windows(
        *(*platform)->workspace, [registry = *registry] { return registry->get_monitors_cached(); }, nullptr);
    return capture::list_running_window_apps(windows);
  };
  return ports;
}

void bind_capture_commands(Dispatcher& dispatcher) { bind_capture_commands(dispatcher, window_layer_ports(dispatcher)); }

void bind_capture_commands(Dispatcher& dispatcher, CaptureCommandPorts ports) {
  if (!ports.running_window_apps) throw std::invalid_argument("the capture commands need every port");
  // Quick (a pointer read and the registry's kept lists): answered inline.
  must(bind_command(
      dispatcher, "get_cursor_position_for_capture", CommandKind::Sync,
      [](shell::App* app) -> std::optional<std::vector<double>> {
        const auto registry = app->state<MonitorRegistry>();
        if (!registry) return std::nullopt;
        const auto position = capture::basic::get_cursor_position_for_capture(**registry);
        if (!position) return std::nullopt;
        return std::vector<double>{(*position)[0], (*position)[1]};
      },
      AppHandle{}));
  must(bind_blocking_command(dispatcher, "list_running_window_apps", CommandKind::Async,
                             [list = std::move(ports.running_window_apps)] { return list(); }));
}

}  // namespace tavrel_lib::commands
