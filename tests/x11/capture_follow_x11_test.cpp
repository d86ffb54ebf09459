// The capture overlay in the GTK shell on a display with two monitors,
// its page the program's own: a capture puts it over the monitor under the
// pointer and its page paints that monitor's frozen image, fetched from
// the background route; a capture of the screen taken while it is up holds
// what lies beneath it, not its pixels; it follows the pointer when that
// is warped onto the other monitor (one switch, the page painting the new
// monitor); closing the capture hides it; with the route refused the next
// capture's page takes its background by token instead, and with the token
// refused too, from the file written after it; and the close gives the
// keys back to the window of another program the user was in.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pixgrab/screens.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/capture_service.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/commands/capture_session_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/keyboard/engine.h"
#include "desktop/desktop.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>

#include "support/monitors.h"
#include "support/screenshot.h"
#include "support/wm_windows.h"
#include "support/gtk_pages.h"
#include "support/painted_window.h"

namespace {

using namespace std::chrono_literals;
using tavrel_lib::capture::scap_wrapper::MonitorRegistry;
using tvl_testing::eventually;

// The window's left edge on the root, when it is shown.
std::optional<int> shown_left(Display* dpy, ::Window window) {
  if (window == 0 || !tvl_x11_test::viewable(dpy, window)) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
  return x;
}

// A port on 127.0.0.1 that nothing listens on: a request is refused.
std::uint16_t refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Points of a monitor's overlay away from its tools (the mode bar at the
// top, the hint above the bottom).
constexpr std::pair<int, int> kSamples[] = {{40, 200}, {300, 400}, {600, 600}, {900, 800}, {480, 300}};

bool near(unsigned long shown, std::uint32_t want) {
  for (const int shift : {16, 8, 0}) {
    const int got = static_cast<int>((shown >> shift) & 0xff);
    const int expected = static_cast<int>((want >> shift) & 0xff);
    if (got < expected - 2 || got > expected + 2) return false;
  }
  return true;
}

// Whether the overlay shows the pattern from `origin_x` as it was under the
// monitor starting at `monitor_x`.
bool paints(Display* dpy, ::Window overlay, int origin_x, int monitor_x) {
  const auto pixels = tvl_x11_test::window_pixels(dpy, overlay, 0, 0, 960, 1080);
  if (pixels.empty()) return false;
  return std::ranges::all_of(kSamples, [&](const auto& p) {
    return near(pixels[static_cast<std::size_t>(p.second * 960 + p.first)],
                tvl_x11_test::pattern(origin_x + monitor_x + p.first, p.second));
  });
}

TEST(CaptureFollowX11, TheOverlayPaintsThePointersMonitorFollowsItAndStaysOutOfCaptures) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::LogCapture log(orvane_utils::log::Level::Info);
  tvl_testing::TempDir dir;
  auto context = tavrel_lib::context::build_app_context();
  context.path_variables = tavrel_lib::context::path_variables(dir / "data", dir / "tmp");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());
  app.configure(std::move(context));
  std::shared_ptr<pixgrab::Screens> screens = pixgrab::create_screens(pixgrab::Backend::X11);
  ASSERT_TRUE(screens);
  auto permission = std::make_shared<tavrel_lib::capture::scap_wrapper::ScreenCapturePermission>(
      [screens] { return screens->monitors(); });
  auto registry = std::make_shared<MonitorRegistry>(screens, permission);
  app.manage(registry);
  // The desktop the program asks which window is in front, and brings one
  // back to the front through.
  auto platform = std::make_shared<tavrel_lib::keyboard::EnginePlatform>();
  platform->workspace = std::shared_ptr<desktop::Workspace>(desktop::create_desktop(desktop::Backend::X11).workspace);
  app.manage(platform);
  // The page's commands as the program answers them; the two it asks
  // before its tools, with no GIF waiting and the default settings.
  // While `refuse_take`, the stored pixels are not handed over.
  tavrel_lib::commands::Dispatcher dispatcher(app);
  tavrel_lib::commands::bind_capture_session_commands(dispatcher);
  std::atomic<bool> refuse_take{false};
  app.set_command_handler(shell::AsyncCommandHandler([&](const shell::Invocation& call, shell::Responder respond) {
    if (call.command == "get_and_clear_pending_gif_open") return respond(std::string("false"));
    if (call.command == "get_capture_config") return respond(std::string("{}"));
    if (call.command == "take_capture_background_rgba" && refuse_take) return respond(std::unexpected(std::string("no such token")));
    if (!dispatcher.invoke({.command = call.command, .payload = call.payload, .window = call.window,
                            .webviews = {call.webview.empty() ? call.window : call.webview}},
                           respond)) {
      respond(std::unexpected("command " + call.command + " is not implemented yet"));
    }
  }));
  const auto service = tavrel_lib::capture::make_capture_service();
  ASSERT_TRUE(service->start({.app = app, .db = nullptr}));
  const auto state = *app.state<tavrel_lib::capture::session::CaptureState>();
  const auto overlay = *app.state<tavrel_lib::capture::window::CaptureOverlay>();
  const auto focus = *app.state<tavrel_lib::capture::session::CaptureFocus>();
  // What the monitors show: the pattern, under every other window.
  tvl_x11_test::PaintedWindow cover(tvl_testing::XvfbDisplay::shared()->name(), 0, 0, 1920, 1080, true, 0, 0);
  ASSERT_TRUE(eventually([&] { return cover.viewable(); }));

  const auto failures = tvl_x11_test::run_as_user(app, [&](Display* dpy, std::vector<std::string>& failed) {
    XLowerWindow(dpy, cover.id());
    // What the capture start does, in its order.
    const auto start_capture = [&]() -> std::uint64_t {
      XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 200, 300);
      XSync(dpy, False);
      focus->remember_capture_focus_restore();
      state->set_capture_active(true);
      const auto monitor = tavrel_lib::capture::basic::resolve_target_monitor(*registry);
      if (!monitor) {
        failed.push_back(monitor.error());
        return 0;
      }
      if (auto made = overlay->ensure_capture_window(MonitorRegistry::get_monitor_logical_info(*monitor)); !made) {
        failed.push_back(made.error());
        return 0;
      }
      auto captured = overlay->capture_monitor_state(*monitor);
      if (!captured) {
        failed.push_back(captured.error());
        return 0;
      }
      state->set_capture_monitor(captured->monitor_id);
      const auto token = overlay->dispatch_capture_background(std::move(*captured), std::nullopt);
      if (!token) {
        failed.emplace_back("no dispatch");
        return 0;
      }
      overlay->show_capture_window();
      return *token;
    };
    const std::uint64_t first = start_capture();
    // Beneath the overlay the screen changes from now on: only its page
    // painting the frozen image shows that image (a transparent overlay
    // shows what lies beneath).
    cover.show_pattern(3000, 0);
    ::Window shown = 0;
    if (!eventually([&] {
          if (shown == 0) shown = tvl_x11_test::find_window(dpy, "Screenshot");
          return shown_left(dpy, shown) == 0;
        }, 30s)) {
      failed.emplace_back("the overlay never covered the first monitor");
    }
    if (!eventually([&] { return paints(dpy, shown, 0, 0); }, 60s)) {
      failed.emplace_back("the page did not paint the first monitor");
    }
    if (state->last_served_token() != first) failed.emplace_back("the route did not serve the first background");

    // A capture now holds what lies beneath, not the overlay's image.
    std::string held = "no capture";
    const auto left = tavrel_lib::capture::basic::resolve_target_monitor(*registry);
    if (!eventually([&] {
          const auto image = left ? registry->capture_monitor(*left)
                                  : std::expected<pixgrab::Image, std::string>(std::unexpected(left.error()));
          if (!image) {
            held = image.error();
            return false;
          }
          held = "the overlay's pixels";
          return std::ranges::all_of(kSamples, [&](const auto& p) {
            const auto at = static_cast<std::size_t>(p.second * 960 + p.first) * 4;
            const std::uint32_t rgb = (std::uint32_t{image->rgba[at]} << 16) |
                                      (std::uint32_t{image->rgba[at + 1]} << 8) | image->rgba[at + 2];
            return rgb == tvl_x11_test::pattern(3000 + p.first, p.second);
          });
        }, 30s)) {
      failed.push_back("a capture with the overlay up holds " + held);
    }

    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 1500, 300);
    XSync(dpy, False);
    overlay->check_capture_follow_monitor();
    overlay->check_capture_follow_monitor();  // already there: nothing
    if (!eventually([&] { return shown_left(dpy, shown) == 960; }, 30s)) {
      failed.emplace_back("the overlay did not follow to the second monitor");
    }
    if (state->follow_generation() != 1) failed.emplace_back("not one switch");
    cover.show_pattern(4500, 0);
    if (!eventually([&] { return paints(dpy, shown, 3000, 960); }, 60s)) {
      failed.emplace_back("the page did not paint the second monitor");
    }

    overlay->close_capture_window(false);
    if (!eventually([&] { return !tvl_x11_test::viewable(dpy, shown); }, 30s)) {
      failed.emplace_back("the overlay stayed up after the close");
    }

    // The route refused: the page takes the next background by its token.
    const std::uint16_t port = state->bg_http_port();
    state->set_bg_http_port(refused_port());
    cover.show_pattern(6000, 0);
    const std::uint64_t second = start_capture();
    cover.show_pattern(9000, 0);
    if (!eventually([&] { return tvl_x11_test::viewable(dpy, shown) && paints(dpy, shown, 6000, 0); }, 60s)) {
      failed.emplace_back("the page did not paint the background taken by token");
    }
    if (!log.contains("[CapturePerf] phase=memory_ipc_take token=" + std::to_string(second) + " 960x1080 ")) {
      failed.emplace_back("the second background was not taken by token");
    }
    if (log.contains("took no byte answer in one message")) {
      failed.emplace_back("the background taken by token was fetched, not put into the page");
    }
    overlay->close_capture_window(false);

    // The token refused too: the page reads the file written after it.
    refuse_take = true;
    cover.show_pattern(12000, 0);
    const std::uint64_t third = start_capture();
    cover.show_pattern(15000, 0);
    if (!eventually([&] { return tvl_x11_test::viewable(dpy, shown) && paints(dpy, shown, 12000, 0); }, 60s)) {
      failed.emplace_back("the page did not paint the background from its file");
    }
    if (state->last_served_token() == third) failed.emplace_back("the third background was served after all");
    refuse_take = false;
    state->set_bg_http_port(port);
    overlay->close_capture_window(false);

    // Another program's window has the keys when the capture is asked for
    // (the tray's and the hot key's snapshot); one of this program's comes
    // forward before the capture starts; the close gives the keys back.
    tvl_testing::ChildProcess typing({TEXT_WINDOW_BINARY, (dir / "typed").string()},
                                     {.env = {}, .output_file = (dir / "typed.out").string()});
    ::Window typed = 0;
    if (!eventually([&] {
          if (typed == 0) typed = tvl_x11_test::find_window(dpy, "text window", typing.pid());
          return typed != 0 && tvl_x11_test::has_focus(dpy, typed);
        }, 30s)) {
      failed.emplace_back("the other program's window never had the keys");
    }
    // As the desktop tells it, not only the display: a person asks for the
    // capture well after the window manager has caught up.
    if (!eventually([&] {
          const auto front = platform->workspace->foreground();
          return front && front->pid == typing.pid();
        }, 30s)) {
      failed.emplace_back("the desktop never said the other program's window was in front");
    }
    focus->snapshot_capture_focus_now();
    tvl_x11_test::PaintedWindow own(tvl_testing::XvfbDisplay::shared()->name(), 1100, 100, 300, 200, false, 0, 0);
    const long self = ::getpid();
    XChangeProperty(dpy, own.id(), XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&self), 1);
    tvl_x11_test::activate(dpy, own.id());
    if (!eventually([&] { return tvl_x11_test::has_focus(dpy, own.id()); }, 30s)) {
      failed.emplace_back("the program's own window did not take the keys");
    }
    start_capture();
    if (!eventually([&] { return tvl_x11_test::viewable(dpy, shown); }, 30s)) {
      failed.emplace_back("the overlay did not show for the last capture");
    }
    overlay->close_capture_window(true);
    if (!eventually([&] { return tvl_x11_test::has_focus(dpy, typed); }, 30s)) {
      failed.push_back("the close did not give the keys back to the window the user was in (pid " +
                       std::to_string(typing.pid()) + ", the record held " + std::to_string(focus->restore_pid()) + ")");
    }
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(log.count("[Capture] follow_monitor: capturing realtime"), 1u);
  std::map<std::string, std::size_t> refused;
  for (const auto& line : log.messages("webview:capture")) {
    for (const char* way : {"http", "command", "file"}) {
      if (line.find(std::string("[Capture] background by ") + way + " failed") != std::string::npos) ++refused[way];
    }
  }
  const std::map<std::string, std::size_t> expected_refused{{"http", 2}, {"command", 1}};
  EXPECT_EQ(refused, expected_refused) << "only what was refused fails";
  // The page's timing report of each painted background.
  EXPECT_GE(log.count("[CapturePerf] frontend "), 4u);
  service->stop();
}

}  // namespace
