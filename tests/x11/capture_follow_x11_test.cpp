// The capture overlay in the GTK shell on a display with two monitors: a
// capture puts it over the monitor under the pointer, it follows the
// pointer when that is warped onto the other monitor (one switch, its
// page told the new generation), and closing the capture hides it.
#include <gtest/gtest.h>

#include <chrono>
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
#include "tavrel_lib/context/app_context.h"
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

TEST(CaptureFollowX11, TheOverlayCoversThePointersMonitorAndFollowsIt) {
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
  const auto service = tavrel_lib::capture::make_capture_service();
  ASSERT_TRUE(service->start({.app = app, .db = nullptr}));
  const auto state = *app.state<tavrel_lib::capture::session::CaptureState>();
  const auto overlay = *app.state<tavrel_lib::capture::window::CaptureOverlay>();

  const auto failures = tvl_x11_test::run_as_user(app, [&](Display* dpy, std::vector<std::string>& failed) {
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 200, 300);
    XSync(dpy, False);
    state->set_capture_active(true);
    const auto monitor = tavrel_lib::capture::basic::resolve_target_monitor(*registry);
    if (!monitor) {
      failed.push_back(monitor.error());
      return;
    }
    if (auto made = overlay->ensure_capture_window(MonitorRegistry::get_monitor_logical_info(*monitor)); !made) {
      failed.push_back(made.error());
      return;
    }
    auto captured = overlay->capture_monitor_state(*monitor);
    if (!captured) {
      failed.push_back(captured.error());
      return;
    }
    state->set_capture_monitor(captured->monitor_id);
    if (!overlay->dispatch_capture_background(std::move(*captured), std::nullopt)) {
      failed.emplace_back("no dispatch");
      return;
    }
    overlay->show_capture_window();
    ::Window shown = 0;
    if (!eventually([&] {
          if (shown == 0) shown = tvl_x11_test::find_window(dpy, "Screenshot");
          return shown_left(dpy, shown) == 0;
        }, 30s)) {
      failed.emplace_back("the overlay never covered the first monitor");
    }

    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 1500, 300);
    XSync(dpy, False);
    overlay->check_capture_follow_monitor();
    overlay->check_capture_follow_monitor();  // already there: nothing
    if (!eventually([&] { return shown_left(dpy, shown) == 960; }, 30s)) {
      failed.emplace_back("the overlay did not follow to the second monitor");
    }
    if (state->follow_generation() != 1) failed.emplace_back("not one switch");

    overlay->close_capture_window(false);
    if (!eventually([&] { return !tvl_x11_test::viewable(dpy, shown); }, 30s)) {
      failed.emplace_back("the overlay stayed up after the close");
    }
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(log.count("[Capture] follow_monitor: capturing realtime"), 1u);
  service->stop();
}

}  // namespace
