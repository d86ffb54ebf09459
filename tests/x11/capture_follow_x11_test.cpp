// The capture overlay in the GTK shell on a display with two monitors,
// its page the program's own: a capture puts it over the monitor under the
// pointer and its page paints that monitor's frozen image, fetched from
// the background route; a capture of the screen taken while it is up holds
// what lies beneath it, not its pixels; it follows the pointer when that
// is warped onto the other monitor (one switch, the page painting the new
// monitor); closing the capture hides it; with the route refused the next
// capture's page takes its background by token instead, and with the token
// refused too, from the file written after it; the close gives the
// keys back to the window of another program the user was in; and the save
// dialog asked for by an always-on-top editor comes above it, the editor
// on top again once the dialog is closed. Beside the overlay, the
// capture's other windows on the same display: the window picker's list of
// another program's window, the colour picker sampling the screen under a
// warped pointer, an editor at its size and address, and a pin keeping its
// aspect when another client resizes it and going down among the other
// windows once it no longer stays on top.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pixgrab/screens.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/capture_service.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/commands/capture_commands.h"
#include "tavrel_lib/commands/capture_file_commands.h"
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

#include <nlohmann/json.hpp>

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

// Whether the window manager keeps `window` above the others.
bool kept_above(Display* dpy, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool above = false;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* states = reinterpret_cast<const Atom*>(data);
    above = std::find(states, states + count, XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False)) != states + count;
  }
  if (data != nullptr) XFree(data);
  return above;
}

// Points of a monitor's overlay away from its tools (the mode bar at the
// top, the hint above the bottom, the magnifier below and right of the
// pointer at (200, 300)).
constexpr std::pair<int, int> kSamples[] = {{40, 200}, {300, 700}, {600, 600}, {900, 800}, {480, 300}};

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

// The GTK shell as the program sets it up for a capture: its folders in
// `dir`, the X11 screens under the monitor registry, and the desktop the
// program asks which window is in front (and brings one back to the front
// through).
struct CaptureShell {
  std::unique_ptr<shell::App> app;
  std::shared_ptr<MonitorRegistry> registry;
  std::shared_ptr<tavrel_lib::keyboard::EnginePlatform> platform;
};

std::expected<CaptureShell, std::string> capture_shell(const tvl_testing::TempDir& dir) {
  auto context = tavrel_lib::context::build_app_context();
  context.path_variables = tavrel_lib::context::path_variables(dir / "data", dir / "tmp");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  auto backend = shell::make_gtk_backend();
  if (!backend) return std::unexpected(backend.error().text());
  CaptureShell made;
  made.app = std::make_unique<shell::App>(std::move(*backend), tvl_runtime::global());
  made.app->configure(std::move(context));
  std::shared_ptr<pixgrab::Screens> screens = pixgrab::create_screens(pixgrab::Backend::X11);
  if (!screens) return std::unexpected(std::string("no X11 screens"));
  auto permission = std::make_shared<tavrel_lib::capture::scap_wrapper::ScreenCapturePermission>(
      [screens] { return screens->monitors(); });
  made.registry = std::make_shared<MonitorRegistry>(screens, permission);
  made.app->manage(made.registry);
  made.platform = std::make_shared<tavrel_lib::keyboard::EnginePlatform>();
  made.platform->workspace =
      std::shared_ptr<desktop::Workspace>(desktop::create_desktop(desktop::Backend::X11).workspace);
  made.app->manage(made.platform);
  return made;
}

TEST(CaptureFollowX11, TheOverlayPaintsThePointersMonitorFollowsItAndStaysOutOfCaptures) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::LogCapture log(orvane_utils::log::Level::Info);
  tvl_testing::TempDir dir;
  auto built = capture_shell(dir);
  ASSERT_TRUE(built.has_value()) << built.error();
  shell::App& app = *built->app;
  const auto registry = built->registry;
  const auto platform = built->platform;
  // The page's commands as the program answers them; the two it asks
  // before its tools, with no GIF waiting and the default settings.
  // While `refuse_take`, the stored pixels are not handed over.
  tavrel_lib::commands::Dispatcher dispatcher(app);
  tavrel_lib::commands::bind_capture_session_commands(dispatcher);
  tavrel_lib::commands::bind_capture_file_commands(dispatcher);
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
    // The colour under the pointer is the one the overlay shows there, not
    // that of the changed screen beneath it.
    const auto under = dispatcher.invoke_and_wait({.command = "get_pixel_color", .payload = "{}"});
    const auto hash = under ? under->find('#') : std::string::npos;
    if (hash == std::string::npos || under->size() < hash + 7 ||
        !near(std::stoul(under->substr(hash + 1, 6), nullptr, 16), tvl_x11_test::pattern(6000 + 200, 300))) {
      failed.push_back(fmt::format("the colour under the pointer is {}, not #{:06X} as the overlay shows it",
                                   under.value_or(under.error()), tvl_x11_test::pattern(6000 + 200, 300)));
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

    // An editor kept on top asks for the save dialog: the dialog comes
    // above it, and the editor is on top again once the dialog is closed.
    auto editor = app.create_window({.label = "editor_1", .title = "Screenshot Editor", .url = "about:blank",
                                     .width = 400, .height = 300, .always_on_top = true});
    if (!editor) {
      failed.push_back("no editor: " + editor.error().text());
      return;
    }
    (*editor)->show();
    ::Window edited = 0;
    if (!eventually([&] {
          if (edited == 0) edited = tvl_x11_test::find_window(dpy, "Screenshot Editor", self);
          return edited != 0 && kept_above(dpy, edited);
        }, 30s)) {
      failed.emplace_back("the editor was not kept on top");
    }
    std::promise<tavrel_lib::commands::CommandResult> asked;
    dispatcher.invoke({.command = "show_save_dialog", .payload = R"({"defaultName":"shot.png"})", .window = "editor_1",
                       .webviews = {"editor_1"}},
                      [&asked](tavrel_lib::commands::CommandResult answer) { asked.set_value(std::move(answer)); });
    ::Window dialog = 0;
    if (!eventually([&] {
          const auto front = tvl_x11_test::root_windows(dpy, "_NET_ACTIVE_WINDOW");
          dialog = front.empty() ? 0 : front.front();
          return dialog != 0 && dialog != edited && tvl_x11_test::window_pid(dpy, dialog) == self &&
                 tvl_x11_test::viewable(dpy, dialog);
        }, 30s)) {
      failed.emplace_back("no save dialog came up");
    }
    if (kept_above(dpy, edited)) failed.emplace_back("the editor stayed above the save dialog");
    tvl_x11_test::close_window(dpy, dialog);
    auto answer = asked.get_future();
    if (answer.wait_for(30s) != std::future_status::ready) {
      failed.emplace_back("the save dialog did not close");
    } else if (const auto got = answer.get(); got != tavrel_lib::commands::CommandResult(std::string("null"))) {
      failed.push_back("the closed dialog answered " + (got ? *got : got.error()));
    }
    if (!eventually([&] { return kept_above(dpy, edited); }, 30s)) {
      failed.emplace_back("the editor was not on top again after the dialog");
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

// The size of `window`'s content, when it is shown.
std::optional<std::pair<int, int>> shown_size(Display* dpy, ::Window window) {
  XWindowAttributes attributes{};
  if (window == 0 || !XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  return std::pair{attributes.width, attributes.height};
}


// Where `a` and `b` stand in the window manager's stacking (bottom to top):
// whether `a` is above `b`. The frames stack, so each is found by its client.
bool stacked_above(Display* dpy, ::Window a, ::Window b) {
  const auto stack = tvl_x11_test::root_windows(dpy, "_NET_CLIENT_LIST_STACKING");
  const auto at = [&](::Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
  const auto ia = at(a), ib = at(b);
  return ia < static_cast<long>(stack.size()) && ib < static_cast<long>(stack.size()) && ia > ib;
}

TEST(CaptureWindowsX11, ThePickersListAndColourAnEditorAndAPinOnTheDisplay) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::TempDir dir;
  auto built = capture_shell(dir);
  ASSERT_TRUE(built.has_value()) << built.error();
  shell::App& app = *built->app;
  tavrel_lib::commands::Dispatcher dispatcher(app);
  tavrel_lib::commands::bind_capture_session_commands(dispatcher);
  tavrel_lib::commands::bind_capture_commands(dispatcher);
  const auto service = tavrel_lib::capture::make_capture_service();
  ASSERT_TRUE(service->start({.app = app, .db = nullptr}));
  const auto state = *app.state<tavrel_lib::capture::session::CaptureState>();
  const auto call = [&](std::string command, nlohmann::json args = nlohmann::json::object()) {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = args.dump()});
  };
  std::mutex picked_mutex;
  std::vector<nlohmann::json> picked;
  app.listen("color-picked", [&](const shell::Event& e) {
    std::lock_guard lock(picked_mutex);
    picked.push_back(nlohmann::json::parse(e.payload));
  });
  const auto picked_now = [&] {
    std::lock_guard lock(picked_mutex);
    return picked;
  };

  tvl_x11_test::PaintedWindow painted(tvl_testing::XvfbDisplay::shared()->name(), 100, 100, 300, 200, false, 0, 0);
  ASSERT_TRUE(eventually([&] { return painted.viewable(); }));

  const auto failures = tvl_x11_test::run_as_user(app, [&](Display* dpy, std::vector<std::string>& failed) {
    XStoreName(dpy, painted.id(), "painted target");
    tvl_x11_test::activate(dpy, painted.id());
    XSync(dpy, False);
    int px = 0, py = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, painted.id(), DefaultRootWindow(dpy), 0, 0, &px, &py, &child);

    // The picker's list: on the primary monitor without a session, relative
    // to the session's monitor with one; each window as its frame (the
    // window manager's title bar and border around the painted content).
    const auto frames_content = [&](int origin_x) {
      const auto answer = call("get_windows", {{"options", nullptr}});
      if (!answer) return false;
      for (const auto& w : nlohmann::json::parse(*answer)) {
        if (w["title"] != "painted target") continue;
        const int x = w["x"].get<int>() + origin_x, y = w["y"].get<int>();
        const int width = w["width"].get<int>(), height = w["height"].get<int>();
        return x <= px && y <= py && x + width >= px + 300 && y + height >= py + 200 && width <= 300 + 20 &&
               height <= 200 + 60;
      }
      return false;
    };
    if (!eventually([&] { return frames_content(0); }, 30s)) {
      failed.push_back("the picker did not list the painted window at (" + std::to_string(px) + ", " +
                       std::to_string(py) + "): " + call("get_windows").value_or("an error"));
    }
    state->set_session(tavrel_lib::capture::session::CaptureSession{.x = 960, .y = 0, .width = 960, .height = 1080});
    if (frames_content(960)) failed.emplace_back("the picker listed a window of the other monitor");
    XMoveWindow(dpy, painted.id(), 1000, 100);
    XSync(dpy, False);
    if (!eventually([&] {
          XTranslateCoordinates(dpy, painted.id(), DefaultRootWindow(dpy), 0, 0, &px, &py, &child);
          return px >= 960 && frames_content(960);
        }, 30s)) {
      failed.push_back("the picker did not list the moved window relative to the session's monitor: " +
                       call("get_windows").value_or("an error"));
    }

    // The colour under the pointer, as the screen shows it.
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, px + 40, py + 30);
    XSync(dpy, False);
    if (const auto started = call("start_color_picker"); !started) failed.push_back("start: " + started.error());
    const auto expect_pick = [&](int dx, int dy) {
      const std::string hex = fmt::format("#{:06X}", tvl_x11_test::pattern(dx, dy));
      const nlohmann::json want = {{"hex", hex}, {"x", px + dx}, {"y", py + dy}};
      if (!eventually([&] {
            const auto all = picked_now();
            return std::find(all.begin(), all.end(), want) != all.end();
          }, 30s)) {
        failed.push_back("no color-picked " + want.dump());
      }
    };
    expect_pick(40, 30);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, px + 41, py + 30);
    XSync(dpy, False);
    expect_pick(41, 30);
    (void)call("stop_color_picker");

    // An editor as the overlay's Edit opens it: asked for at its own size
    // on the session's monitor, which the window manager narrows to the
    // 960 points of that monitor.
    const auto editor = call("create_editor_window", {{"imagePath", "/tmp/shot.png"}, {"width", 300},
                                                      {"height", 200}, {"x", 40}, {"y", 100}, {"sessionCrop", true}});
    if (!editor || *editor != R"("editor_1")") failed.push_back("no editor_1: " + editor.value_or(editor.error()));
    const auto native = [&](const std::string& label) -> ::Window {
      const auto window = app.window(label);
      return window ? static_cast<::Window>((*window)->native_id().value_or(0)) : 0;
    };
    std::optional<std::pair<int, int>> editor_size;
    if (!eventually([&] {
          editor_size = shown_size(dpy, native("editor_1"));
          return editor_size && editor_size->second == 832 && editor_size->first >= 940;
        }, 30s)) {
      failed.push_back("the editor was not shown 832 high across the monitor but " +
                       (editor_size ? std::to_string(editor_size->first) + " x " + std::to_string(editor_size->second)
                                    : std::string("not at all")));
    }
    if (const auto window = app.window("editor_1");
        !window || (*window)->config().width != 1312 || (*window)->config().height != 832) {
      failed.emplace_back("the editor was not asked for at 1312 x 832");
    }
    if (const auto window = app.window("editor_1");
        !window || (*window)->url().find("/#/editor?id=1&path=%2Ftmp%2Fshot.png&width=300&height=200&x=40&y=100"
                                         "&monX=960&monY=0&sf=1&crop=1") == std::string::npos) {
      failed.push_back("the editor's address: " + (window ? (*window)->url() : std::string("no window")));
    }
    (void)call("close_editor_window", {{"label", "editor_1"}});

    // A pin of 320 x 200 pixels: another client's resize keeps its aspect.
    const auto pin = call("create_pin_window", {{"imagePath", "/tmp/pin.png"}, {"width", 320}, {"height", 200},
                                                {"x", 200}, {"y", 400}});
    if (!pin || *pin != R"("pin_2")") failed.push_back("no pin_2: " + pin.value_or(pin.error()));
    ::Window pinned = 0;
    if (!eventually([&] { return shown_size(dpy, pinned = native("pin_2")) == std::pair{320, 200}; }, 30s)) {
      failed.emplace_back("the pin was not shown at 320 x 200");
    }
    XMoveResizeWindow(dpy, pinned, 200, 400, 640, 640);
    XSync(dpy, False);
    std::pair<int, int> resized{0, 0};
    if (!eventually([&] {
          resized = shown_size(dpy, pinned).value_or(std::pair{0, 0});
          return resized.first > 320 && std::abs(resized.first * 10 - resized.second * 16) <= 16;
        }, 30s)) {
      failed.push_back("the resized pin is " + std::to_string(resized.first) + " x " + std::to_string(resized.second));
    }

    // On top, then one among the others: a window brought forward covers it.
    if (!eventually([&] { return tvl_x11_test::kept_above(dpy, pinned); }, 30s)) failed.emplace_back("the pin was not kept above");
    tvl_x11_test::activate(dpy, painted.id());
    XSync(dpy, False);
    std::this_thread::sleep_for(300ms);
    if (stacked_above(dpy, painted.id(), pinned)) failed.emplace_back("a window came above the pin kept on top");
    if (const auto lowered = call("set_pin_window_always_on_top", {{"label", "pin_2"}, {"alwaysOnTop", false}});
        !lowered) {
      failed.push_back("lowering: " + lowered.error());
    }
    if (!eventually([&] { return !tvl_x11_test::kept_above(dpy, pinned); }, 30s)) failed.emplace_back("the pin stayed above");
    tvl_x11_test::activate(dpy, painted.id());
    if (!eventually([&] { return stacked_above(dpy, painted.id(), pinned); }, 30s)) {
      failed.emplace_back("a window brought forward did not come above the lowered pin");
    }
    (void)call("close_pin_window", {{"label", "pin_2"}});
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
  service->stop();
}

}  // namespace

