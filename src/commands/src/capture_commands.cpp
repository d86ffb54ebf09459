#include "tavrel_lib/commands/capture_commands.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/running_apps.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/capture/window_query.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_db/settings.h"
#include "tvl_models/window_options.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kCaptureTarget = "tavrel_lib::capture::basic";

using capture::scap_wrapper::MonitorRegistry;

// The window layer over the engine's workspace and the registry's
// monitors; none before start-up installed both.
std::optional<capture::WindowLayer> window_layer(shell::App& app) {
  const auto platform = app.state<keyboard::EnginePlatform>();
  const auto registry = app.state<MonitorRegistry>();
  if (!platform || !(*platform)->workspace || !registry) return std::nullopt;
  return capture::WindowLayer(
      *(*platform)->workspace, [registry = *registry] { return registry->get_monitors_cached(); }, nullptr);
}

// Whether the capture settings let the overlay offer windows; settings
// that cannot be read do.
bool window_detection_on(shell::App& app) {
  const auto settings = StoreConcern<tvl_db::Settings>::of(app);
  if (!settings) return true;
  const auto config = settings->get_capture_config();
  return !config || config->behavior.auto_detect_window;
}

}  // namespace

CaptureCommandPorts window_layer_ports(Dispatcher& dispatcher) {
  shell::App& app = dispatcher.app();
  CaptureCommandPorts ports;
  ports.running_window_apps = [&app]() -> std::vector<std::string> {
    const auto windows = window_layer(app);
    if (!windows) {
      orvane_utils::log::warn(kCaptureTarget, "[Capture] list_running_window_apps: the desktop is not set up yet");
      return {};
    }
    return capture::list_running_window_apps(*windows);
  };
  capture::basic::WindowListPorts list;
  list.target_monitor = [&app]() -> std::expected<capture::basic::MonitorRect, std::string> {
    const auto registry = app.state<MonitorRegistry>();
    if (!registry) return std::unexpected(std::string("No monitor found"));
    const auto state = app.state<capture::session::CaptureState>();
    return capture::basic::window_list_monitor(state ? (*state)->session() : std::nullopt, **registry);
  };
  list.query = [&app](const capture::WindowQueryOptions& options)
      -> std::expected<std::vector<capture::WindowNode>, std::string> {
    const auto windows = window_layer(app);
    if (!windows) return std::vector<capture::WindowNode>{};
    return capture::query_windows(*windows, options);
  };
  ports.window_list = std::make_shared<capture::basic::WindowList>(std::move(list));
  return ports;
}

void bind_capture_commands(Dispatcher& dispatcher) { bind_capture_commands(dispatcher, window_layer_ports(dispatcher)); }

void bind_capture_commands(Dispatcher& dispatcher, CaptureCommandPorts ports) {
  if (!ports.running_window_apps || !ports.window_list) throw std::invalid_argument("the capture commands need every port");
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
  // Waits on the display, and up to 100 ms more after a race with a
  // closing window.
  must(bind_blocking_command(
      dispatcher, "get_windows", CommandKind::Async,
      [list = std::move(ports.window_list)](shell::App* app, std::optional<tvl_models::GetWindowsOptions> options)
          -> std::expected<std::vector<tvl_models::WindowInfo>, std::string> {
        if (!window_detection_on(*app)) return std::vector<tvl_models::WindowInfo>{};
        const tvl_models::GetWindowsOptions chosen = options.value_or(tvl_models::GetWindowsOptions{});
        orvane_utils::log::info(kCaptureTarget, "[Capture] get_windows called, include_children={}, child_min={}x{}",
                                chosen.include_children, chosen.child_filter.min_width,
                                chosen.child_filter.min_height);
        return list->get_windows_internal(chosen.child_filter.min_width, chosen.child_filter.min_height,
                                          chosen.include_children);
      },
      AppHandle{}, OptArg<tvl_models::GetWindowsOptions>{"options"}));
}

}  // namespace tavrel_lib::commands
