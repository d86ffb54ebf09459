#include "scroll_ports.h"

#include "shell/app.h"
#include "tavrel_lib/capture/save.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tavrel_lib/capture/capture_windows.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/region_coords.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::capture {
namespace {

// A focus record whose activations run on the application's main thread.
std::unique_ptr<focus::WindowFocus> main_thread_focus(shell::App& app) {
  const auto platform = app.state<keyboard::EnginePlatform>();
  if (!platform || !(*platform)->workspace) return nullptr;
  auto record = std::make_unique<focus::WindowFocus>(*(*platform)->workspace);
  record->set_main_thread(focus::MainThread{
      .on_main_thread = [&app] { return app.on_main_thread(); },
      .run_and_wait = [&app](std::function<void()> task, std::chrono::milliseconds limit) {
        return app.run_on_main_thread_and_wait(std::move(task), limit);
      }});
  return record;
}

}  // namespace

scroll::ScrollPorts program_scroll_ports(shell::App& app) {
  scroll::ScrollPorts ports;
  ports.overlay_geometry = [&app]() -> std::expected<scroll::OverlayGeometry, std::string> {
    const auto state = app.state<session::CaptureState>();
    const auto session = state ? (*state)->session() : std::nullopt;
    if (!session) return std::unexpected(std::string("No capture session for scroll capture"));
    const std::uint32_t monitor = (*state)->capture_monitor_id();
    return scroll::OverlayGeometry{session->scale, session->x, session->y,
                                   monitor == 0 ? std::nullopt : std::optional<std::uint32_t>(monitor - 1)};
  };
  ports.grab = [&app](std::optional<std::uint32_t> id, std::int32_t ox, std::int32_t oy,
                      const tvl_models::Region& rect) -> std::expected<scroll::RgbaImage, scroll::GrabError> {
    const auto registry = app.state<scap_wrapper::MonitorRegistry>();
    if (!registry) return std::unexpected(scroll::GrabError{true, "the monitors are not set up yet"});
    auto monitor = (*registry)->capture_monitor_by_id(id, ox, oy);
    if (!monitor) return std::unexpected(scroll::GrabError{true, monitor.error()});
    const auto fitted = region_coords::clamp_region_to_monitor(static_cast<std::uint32_t>(std::max(rect.x, 0)),
                                                               static_cast<std::uint32_t>(std::max(rect.y, 0)), rect.width,
                                                               rect.height, *monitor);
    auto image = (*registry)->capture_monitor_region(*monitor, fitted.x, fitted.y, fitted.width, fitted.height);
    if (!image) return std::unexpected(scroll::GrabError{false, image.error()});
    return scroll::RgbaImage{image->width, image->height, std::move(image->rgba)};
  };
  ports.emit_capture = [&app](std::string_view event, const std::string& payload) { app.emit_to("capture", event, payload); };
  ports.emit_all = [&app](std::string_view event, const std::string& payload) { app.emit(event, payload); };
  ports.restore_last_window = [&app] {
    const auto engine = app.state<keyboard::Engine>();
    if (!engine) return;
    const std::int32_t pid = (*engine)->focus().get_last_window_pid();
    if (auto record = main_thread_focus(app)) record->restore_last_window(pid);
  };
  ports.focus_app_by_name = [&app](const std::string& name) {
    const auto record = main_thread_focus(app);
    return record && record->focus_app_by_name(name);
  };
  ports.focus_app_at_point = [&app](std::int32_t x, std::int32_t y) {
    const auto record = main_thread_focus(app);
    return record && record->focus_app_at_point(x, y);
  };
  ports.exclude_overlay = [&app]() -> std::expected<void, std::string> {
    const auto overlay = app.state<window::CaptureOverlay>();
    if (!overlay) return std::unexpected(std::string("no capture overlay"));
    (*overlay)->exclude_capture_overlay_from_display_capture();
    return {};
  };
  ports.hide_overlay = [&app] {
    if (const auto overlay = app.state<window::CaptureOverlay>()) (*overlay)->hide_capture_window(false);
  };
  ports.captures_dir = save::program_environment().captures_dir;

  ports.open_editor = [&app](const std::string& path, std::uint32_t width,
                             std::uint32_t height) -> std::expected<void, std::string> {
    const auto windows = app.state<CaptureWindows>();
    if (!windows) return std::unexpected(std::string("Screen capture is not running"));
    auto made = (*windows)->create_editor_window({path, width, height, std::nullopt, std::nullopt, true, false});
    if (!made) return std::unexpected(std::move(made.error()));
    return {};
  };
  ports.simulate = [&app](const keyhook::HookEventKind& event) {
    const auto platform = app.state<keyboard::EnginePlatform>();
    if (!platform || !(*platform)->injector) return false;
    return (*platform)->injector->simulate(event).has_value();
  };
  return ports;
}

}  // namespace tavrel_lib::capture
