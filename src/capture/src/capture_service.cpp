#include "tavrel_lib/capture/capture_service.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "app_paths_core/paths.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/bg_http.h"
#include "tavrel_lib/capture/capture_files.h"
#include "tavrel_lib/capture/save.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tavrel_lib/capture/capture_windows.h"
#include "tavrel_lib/capture/colour_picker.h"
#include "tavrel_lib/capture/gif_export.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tavrel_lib/focus/deferred_focus.h"
#include "tavrel_lib/windows/placement.h"
#include "tvl_image/image_codec.h"
#include "shell/window.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tavrel_lib/capture/focus_restore.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/capture/scroll_capture.h"
#include "scroll_ports.h"
#include "tavrel_lib/keyboard/engine.h"
#include "pasteboard/pasteboard.h"

namespace tavrel_lib::capture {
namespace {

constexpr std::string_view kRouteTarget = "tavrel_lib::capture::bg_http";
// What a header of a picture file is looked for in.
constexpr std::size_t kImageHeadBytes = 1 << 20;
// Before an editor or a pin is made, the overlay is given this long to go.
constexpr std::chrono::milliseconds kWindowSettle{50};
// How often the overlay looks where the pointer is while a capture is up.
constexpr std::chrono::milliseconds kFollowEvery{50};
// How long a stop lets a background in flight finish.
constexpr std::chrono::milliseconds kDrain{500};

// The overlay over the program's monitor registry, captures folder and
// focus record; none of them needed before a capture starts.
window::OverlayPorts overlay_ports(shell::App& app, const CaptureServiceHooks& hooks) {
  const auto registry = [&app]() -> std::shared_ptr<scap_wrapper::MonitorRegistry> {
    const auto found = app.state<scap_wrapper::MonitorRegistry>();
    return found ? *found : nullptr;
  };
  window::OverlayPorts ports;
  ports.target_monitor = [registry]() -> std::expected<pixgrab::Monitor, std::string> {
    const auto r = registry();
    if (!r) return std::unexpected(std::string("no monitor registry"));
    return basic::resolve_target_monitor(*r);
  };
  ports.logical = scap_wrapper::MonitorRegistry::get_monitor_logical_info;
  ports.capture = [registry](const pixgrab::Monitor& monitor) -> std::expected<pixgrab::Image, std::string> {
    const auto r = registry();
    if (!r) return std::unexpected(std::string("Failed to capture monitor: no monitor registry"));
    return r->capture_monitor(monitor);
  };
  ports.captures_dir = []() -> std::expected<std::filesystem::path, std::string> {
    const app_paths_core::AppPathsConfig config;
    const auto base = app_paths_core::get_app_data_dir(config);
    if (!base) return std::unexpected(std::string("Failed to get app data dir"));
    return basic::ensure_captures_dir(*base / config.captures_dir);
  };
  ports.protect_content = [registry](std::uint64_t native_id, bool on) {
    if (const auto r = registry()) r->screens().set_content_protected(native_id, on);
  };
  if (hooks.register_escape) {
    ports.register_escape = [&app, hook = hooks.register_escape] { return hook(app); };
  }
  if (hooks.unregister_escape) {
    ports.unregister_escape = [&app, hook = hooks.unregister_escape] { hook(app); };
  }
  ports.monitor_by_id = [registry](std::optional<std::uint32_t> id, std::int32_t x,
                                   std::int32_t y) -> std::expected<pixgrab::Monitor, std::string> {
    const auto r = registry();
    if (!r) return std::unexpected(std::string("No monitor found"));
    return r->capture_monitor_by_id(id, x, y);
  };
  ports.save_last_window_pid = [&app] {
    if (const auto engine = app.state<keyboard::Engine>()) (*engine)->focus().save_last_window_pid();
  };
  ports.copy_image = [&app](const basic::BackgroundImage& image) -> std::expected<void, std::string> {
    const auto platform = app.state<keyboard::EnginePlatform>();
    if (!platform || !(*platform)->clipboard) return std::unexpected(std::string("no clipboard"));
    // The copy enters the history through the store, with its own file: the
    // history's clipboard watcher is told to leave this write alone, or the
    // picture would be listed twice.
    auto written = (*platform)->clipboard->write(pasteboard::as_transient(
        pasteboard::Contents{.image = pasteboard::Image{image.width, image.height, image.pixels}}));
    if (!written) return std::unexpected(std::move(written.error().message));
    return {};
  };
  if (const auto db = app.state<tvl_db::Database>()) {
    ports.add_history_item = [db = *db](const tvl_models::ClipboardItem& item) -> std::expected<void, std::string> {
      if (auto added = db->insert_clipboard_item(item); !added) return std::unexpected(added.error().text());
      return {};
    };
  }
  // Over the desktop's workspace, not the expansion engine's record: the
  // capture gives the focus back whether or not the engine is running.
  ports.restore_focus = [&app](std::uint32_t pid) {
    const auto platform = app.state<keyboard::EnginePlatform>();
    if (!platform || !(*platform)->workspace) {
      orvane_utils::log::warn("tavrel_lib::capture::window", "[Capture] focus restore pid={}: the desktop is not set up", pid);
      return;
    }
    focus::WindowFocus record(*(*platform)->workspace);
    record.set_main_thread(focus::MainThread{
        .on_main_thread = [&app] { return app.on_main_thread(); },
        .run_and_wait = [&app](std::function<void()> task, std::chrono::milliseconds limit) {
          return app.run_on_main_thread_and_wait(std::move(task), limit);
        }});
    record.restore_last_window(static_cast<std::int32_t>(pid));
  };
  return ports;
}

// The editors' and pins' reach: the registry's primary monitor, the image
// codecs' size reader, the placement and focus of the program's windows.
CaptureWindowPorts window_ports(shell::App& app) {
  CaptureWindowPorts ports;
  ports.primary_monitor = [&app]() -> std::optional<scap_wrapper::MonitorLogicalInfo> {
    const auto registry = app.state<scap_wrapper::MonitorRegistry>();
    if (!registry) return std::nullopt;
    const auto primary = (*registry)->get_primary_monitor();
    if (!primary) return std::nullopt;
    return scap_wrapper::MonitorRegistry::get_monitor_logical_info(*primary);
  };
  ports.image_size = [](const std::string& path)
      -> std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot open {}", path));
    // A header is within the first megabyte, whatever comes before the
    // pixels.
    std::string head(kImageHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto format = tvl_image::detect_format(head);
    if (!format) return std::unexpected(std::string("not a picture file"));
    const auto size = tvl_image::read_size(head, *format);
    if (!size) return std::unexpected(fmt::format("cannot read the size of this {} file", tvl_image::format_name(*format)));
    return std::pair{size->width, size->height};
  };
  ports.place_and_show = [&app](std::shared_ptr<shell::Window> window, std::optional<std::pair<double, double>> at,
                                double width, double height) {
    if (at) {
      windows::set_window_position(app, std::move(window), true, at->first, at->second);
    } else {
      windows::place_window_centered_on_current_monitor(app, std::move(window), true, width, height);
    }
  };
  ports.focus = [&app](const std::string& label) { focus::defer_set_focus(app, label, false); };
  ports.settle = [] { std::this_thread::sleep_for(kWindowSettle); };
  return ports;
}

// The picker samples the registry's screens and tells every page.
color_picker::ColourPickerPorts picker_ports(shell::App& app) {
  const auto registry = [&app]() -> std::shared_ptr<scap_wrapper::MonitorRegistry> {
    const auto found = app.state<scap_wrapper::MonitorRegistry>();
    return found ? *found : nullptr;
  };
  return {.permitted = [registry] {
            const auto r = registry();
            return r && r->check_screen_capture_permission();
          },
          .sample = [registry]() -> std::expected<color_picker::PixelSample, std::string> {
            const auto r = registry();
            if (!r) return std::unexpected(std::string("No monitor found"));
            return color_picker::sample_cursor_pixel(*r);
          },
          .emit = [&app](const color_picker::PixelSample& sample) {
            app.emit("color-picked", nlohmann::json{{"hex", sample.hex}, {"x", sample.x}, {"y", sample.y}}.dump());
          }};
}

// The tray's (and the hot key's) full-screen screenshot: the monitor under
// the pointer as an LZ4 file in the captures folder.
std::expected<ScreenshotFile, std::string> capture_fullscreen_file(shell::App& app) {
  const auto registry = app.state<scap_wrapper::MonitorRegistry>();
  if (!registry) return std::unexpected(std::string("Failed to get monitors: the monitors are not set up yet"));
  const basic::CaptureFiles files{.captures_dir = save::program_environment().captures_dir, .now = std::chrono::system_clock::now};
  auto captured = basic::capture_fullscreen(**registry, files);
  if (!captured) return std::unexpected(std::move(captured.error()));
  return ScreenshotFile{std::move(captured->path), captured->width, captured->height};
}

// The tray's editors, made by the windows the service manages on the
// application.
std::expected<void, std::string> open_editor_for(shell::App& app, const ScreenshotFile& shot) {
  const auto windows = app.state<CaptureWindows>();
  if (!windows) return std::unexpected(std::string("Screen capture is not running"));
  auto made = (*windows)->create_editor_window(
      {.image_path = shot.path, .width = shot.width, .height = shot.height, .x = 0, .y = 0, .session_crop = true});
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

std::expected<void, std::string> open_empty_editor(shell::App& app, std::optional<std::string> mode) {
  const auto windows = app.state<CaptureWindows>();
  if (!windows) return std::unexpected(std::string("Screen capture is not running"));
  auto made = (*windows)->open_editor_window_empty(mode);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

// The recorder over the program's monitors, the overlay's session and
// window, the editors and the blocking pool.
gif::RecorderPorts recorder_ports(shell::App& app, std::shared_ptr<session::CaptureState> state) {
  gif::RecorderPorts ports;
  ports.registry = [&app]() -> std::shared_ptr<scap_wrapper::MonitorRegistry> {
    const auto found = app.state<scap_wrapper::MonitorRegistry>();
    return found ? *found : nullptr;
  };
  ports.overlay = [state]() -> std::optional<gif::OverlayPlace> {
    const auto session = state->session();
    if (!session) return std::nullopt;
    const auto monitor = state->capture_monitor_id();
    return gif::OverlayPlace{.scale = session->scale,
                             .x = session->x,
                             .y = session->y,
                             .monitor_id = monitor == 0 ? std::nullopt : std::optional<std::uint32_t>(monitor - 1)};
  };
  ports.captures_dir = [] { return save::program_environment().captures_dir(); };
  ports.after_start = [&app] {
    if (const auto overlay = app.state<window::CaptureOverlay>()) {
      (*overlay)->give_focus_back();
      (*overlay)->exclude_capture_overlay_from_display_capture();
    }
  };
  ports.open_editor = [&app](const std::string& path, std::uint32_t width,
                             std::uint32_t height) -> std::expected<std::string, std::string> {
    const auto windows = app.state<CaptureWindows>();
    if (!windows) return std::unexpected(std::string("Screen capture is not running"));
    return (*windows)->create_editor_window({.image_path = path, .width = width, .height = height, .pending = true});
  };
  ports.emit = [&app](std::string_view event, std::string payload) { app.emit(event, payload); };
  ports.blocking = [&app](std::function<void()> work) { (void)app.runtime().spawn_blocking(std::move(work)); };
  return ports;
}

template <typename T>
std::shared_ptr<T> managed(shell::App& app, std::shared_ptr<T> made) {
  if (auto existing = app.state<T>()) return *existing;
  app.manage(made);
  return *app.state<T>();
}

class CaptureService final : public service::Service {
 public:
  explicit CaptureService(CaptureServiceHooks hooks) : hooks_(std::move(hooks)) {}

  std::string_view name() const override { return "capture"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    shell::App& app = context.app;
    context_app_ = &app;
    // The application outlives its services and the session they made.
    state_ = managed(app, std::make_shared<session::CaptureState>([&app] {
                       if (const auto registry = app.state<scap_wrapper::MonitorRegistry>()) {
                         (*registry)->reset_region_failures();
                       }
                     }));
    const auto focus = managed(app, std::make_shared<session::CaptureFocus>([&app]() -> std::optional<focus::ActiveWindow> {
      const auto platform = app.state<keyboard::EnginePlatform>();
      if (!platform || !(*platform)->workspace) return std::nullopt;
      return focus::get_active_window(*(*platform)->workspace);
    }));
    overlay_ = managed(app, std::make_shared<window::CaptureOverlay>(app, state_, focus, overlay_ports(app, hooks_)));
    const auto windows = managed(app, std::make_shared<CaptureWindows>(app, state_, window_ports(app)));
    picker_ = managed(app, std::make_shared<color_picker::ColourPicker>(picker_ports(app)));
    scroll_ = managed(app, std::make_shared<scroll::ScrollCapture>(program_scroll_ports(app)));
    recorder_ = managed(app, std::make_shared<gif::GifRecorder>(recorder_ports(app, state_)));
    if (const auto engine = app.state<keyboard::Engine>()) {
      (*engine)->set_button_press_hook([weak = std::weak_ptr<gif::GifRecorder>(recorder_)] {
        if (const auto held = weak.lock()) held->record_click();
      });
    }
    if (!watching_pins_) {
      watching_pins_ = true;
      // A pin closed by its window manager keeps nothing here either.
      app.on_window_event([weak = std::weak_ptr<CaptureWindows>(windows)](std::string_view label, shell::WindowEvent event) {
        if (event != shell::WindowEvent::CloseRequested || !label.starts_with("pin_")) return;
        if (const auto held = weak.lock()) held->forget_pin(std::string(label));
      });
    }
    // Without the route the page takes the background by its token or
    // from its file; the port stays 0 and says so.
    if (auto served = bg_http::serve_capture_background(state_)) {
      server_ = std::move(*served);
    } else {
      orvane_utils::log::error(kRouteTarget, "[Capture] bg http: bind 127.0.0.1:0 failed: {}", served.error());
    }
    preheat(context);
    watch_pointer();
    if (hooks_.offer_actions) {
      // Looked up at each start: the application outlives the overlay.
      hooks_.offer_actions(app, CaptureActions{.start_capture = [](shell::App& a, std::optional<bool> skip)
                                                   -> std::expected<void, std::string> {
        const auto overlay = a.state<window::CaptureOverlay>();
        if (!overlay) return std::unexpected(std::string("Screen capture is not running"));
        return (*overlay)->start_capture(skip);
      },
                                                 .capture_fullscreen = capture_fullscreen_file,
                                                 .open_editor_for = open_editor_for,
                                                 .open_empty_editor = open_empty_editor});
    }
    return {};
  }

  void stop() override {
    follower_ = {};
    if (picker_) picker_->stop_color_picker();
    if (scroll_) scroll_->stop();
    // A recording and its encodings end with the program, and so do the
    // exports' ffmpeg children.
    if (context_app_ != nullptr) {
      if (const auto engine = context_app_->state<keyboard::Engine>()) (*engine)->set_button_press_hook({});
    }
    if (recorder_) recorder_->shutdown();
    gif_export::kill_running_ffmpeg();
    if (overlay_) overlay_->stop();
    if (server_) server_->stop(kDrain);
    server_.reset();
    if (state_) state_->set_bg_http_port(0);
  }

 private:
  // With "preheatCaptureWindow" on, the overlay is made now, hidden and
  // off-screen over the monitor under the pointer, so the first capture
  // does not wait for its page.
  void preheat(const service::Context& context) {
    if (!context.db) return;
    const auto config = context.db->get_config();
    if (!config || !config->startup_config.preheat_capture_window) return;
    const auto ports = overlay_ports(context.app, hooks_);
    const auto monitor = ports.target_monitor();
    if (!monitor) return;
    auto rect = ports.logical(*monitor);
    rect.x = window::kParkedAt;
    rect.y = window::kParkedAt;
    if (auto made = overlay_->preheat_capture_window(rect); !made) {
      orvane_utils::log::warn("tavrel_lib::capture::window", "[Capture] preheat: {}", made.error());
    }
  }

  // While a capture is up, the overlay follows the pointer to another
  // monitor: its page hears no pointer outside its own monitor, so the
  // pointer is looked at here, every `kFollowEvery`.
  void watch_pointer() {
    if (follower_.joinable()) return;
    follower_ = std::jthread([overlay = overlay_, state = state_](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (state->capture_active() && !state->follow_suspended() && overlay->overlay_shown()) {
          overlay->check_capture_follow_monitor();
        }
        std::this_thread::sleep_for(kFollowEvery);
      }
    });
  }

  const CaptureServiceHooks hooks_;
  std::jthread follower_;
  bool watching_pins_ = false;
  std::shared_ptr<session::CaptureState> state_;
  std::shared_ptr<window::CaptureOverlay> overlay_;
  std::shared_ptr<color_picker::ColourPicker> picker_;
  std::shared_ptr<scroll::ScrollCapture> scroll_;
  std::shared_ptr<gif::GifRecorder> recorder_;
  shell::App* context_app_ = nullptr;
  std::unique_ptr<tvl_loopback::LoopbackServer> server_;
};

}  // namespace

std::shared_ptr<service::Service> make_capture_service(CaptureServiceHooks hooks) {
  return std::make_shared<CaptureService>(std::move(hooks));
}

}  // namespace tavrel_lib::capture
