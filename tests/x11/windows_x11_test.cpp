// The program's windows on an X display with two monitors side by side: a
// window centred on the monitor under the pointer lands there with its
// content where asked (the window manager's frame around it), Control+comma
// in the main window opens the settings window, and the main window's
// return after the user closed it asks for one cloud sync.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/windows/clipboard_window.h"
#include "tavrel_lib/windows/placement.h"
#include "tavrel_lib/windows/search_geometry.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"
// After the program's headers, whose names X11's macros (None, Status)
// would clash with.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
// clang-format on

#include "support/monitors.h"
#include "support/program_fixture.h"
#include "support/wm_windows.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;

using tvl_x11_test::split_screen;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// What xwininfo says of the window titled `title`: its content's
// absolute top-left corner and size; none when it finds no such window.
struct Seen {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::optional<Seen> xwininfo(const tvl_testing::TempDir& dir, const std::string& title) {
  const auto out = (dir / "xwininfo.out").string();
  tvl_testing::ChildProcess probe({"xwininfo", "-name", title},
                                  tvl_testing::ChildProcess::Options{{}, out});
  if (probe.wait_for(20s) != 0) return std::nullopt;
  const std::string text = read_file(out);
  auto field = [&](const char* name) -> std::optional<int> {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(std::string(name) + ":\\s*(-?\\d+)")))
      return std::nullopt;
    return std::stoi(m[1]);
  };
  const auto x = field("Absolute upper-left X");
  const auto y = field("Absolute upper-left Y");
  const auto w = field("Width");
  const auto h = field("Height");
  if (!x || !y || !w || !h) return std::nullopt;
  return Seen{*x, *y, *w, *h};
}

TEST(WindowsX11, AWindowCentredUnderThePointerLandsOnThatMonitor) {
  ASSERT_TRUE(split_screen());
  tvl_testing::TempDir dir;
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());

  std::optional<Seen> seen;
  std::atomic<bool> looping{false};
  app.run_on_main_thread([&] { looping = true; });
  std::thread user([&] {
    // Windows are asked for once the main loop turns, as the program does.
    (void)eventually([&] { return looping.load(); });
    // The user works on the second monitor.
    tvl_testing::XTestUser pointer;
    pointer.move(1500, 500);
    auto window = app.create_window({.label = "clipboard",
                                     .title = "Clipboard History",
                                     .url = "about:blank",
                                     .width = 400,
                                     .height = 600,
                                     .decorations = true});
    if (window) {
      tavrel_lib::windows::place_window_centered_on_current_monitor(app, *window, true, 400, 600);
      // The window manager frames the window and then says how: the
      // content settles where it was asked for once it has.
      (void)eventually([&] {
        seen = xwininfo(dir, "Clipboard History");
        return seen && seen->x == 960 + (960 - 400) / 2 && seen->y == (1080 - 600) / 2;
      });
    }
    app.exit(0);
  });
  app.run();
  user.join();
  ASSERT_TRUE(seen.has_value()) << "xwininfo found no window";
  EXPECT_EQ(seen->x, 1240);
  EXPECT_EQ(seen->y, 240);
  EXPECT_EQ(seen->width, 400);
  EXPECT_EQ(seen->height, 600);
}

// The clipboard panel as the hot key opens it: its content's top-left
// corner at the pointer with "cursor", centred on the monitor under the
// pointer with "center".
TEST(WindowsX11, TheClipboardPanelOpensAtThePointerOrCentred) {
  ASSERT_TRUE(split_screen());
  tvl_testing::TempDir dir;
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());

  struct Case {
    const char* position;
    int pointer_x;
    int pointer_y;
    int x;
    int y;
  };
  const Case cases[] = {{"cursor", 1100, 200, 1100, 200},
                        {"center", 1500, 500, 960 + (960 - 400) / 2, (1080 - 600) / 2},
                        {"cursor", 300, 100, 300, 100}};
  std::vector<std::optional<Seen>> seen(std::size(cases));
  std::atomic<bool> looping{false};
  app.run_on_main_thread([&] { looping = true; });
  std::thread user([&] {
    (void)eventually([&] { return looping.load(); });
    tvl_testing::XTestUser pointer;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      pointer.move(c.pointer_x, c.pointer_y);
      tavrel_lib::windows::clipboard::show_clipboard_window(app, nullptr, c.position, true);
      (void)eventually([&] {
        seen[i] = xwininfo(dir, "Clipboard History");
        return seen[i] && seen[i]->x == c.x && seen[i]->y == c.y;
      });
      (void)app.hide_window(tavrel_lib::windows::clipboard::kClipboardLabel);
    }
    app.exit(0);
  });
  app.run();
  user.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(seen[i].has_value()) << c.position << ": xwininfo found no window";
    EXPECT_EQ(seen[i]->x, c.x) << c.position;
    EXPECT_EQ(seen[i]->y, c.y) << c.position;
    EXPECT_EQ(seen[i]->width, 400) << c.position;
  }
}

// The search window takes the sizes its page asks for as fast as the page
// asks: the page sends each height once, and the window ends at the last
// one asked for, also when it was asked right after another (or after a
// width) and the window still reports the size before, as it does until
// the window manager has carried a resize out and the main loop has heard.
TEST(WindowsX11, TheSearchWindowEndsAtTheLastSizeAskedRightAfterAnother) {
  namespace search = tavrel_lib::windows::search;
  ::setenv("NO_AT_BRIDGE", "1", 1);
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);

  struct Ask {
    bool width;  // else a height
    double value;
  };
  struct Case {
    const char* name;
    std::vector<Ask> asks;
    int width;
    int height;
  };
  const std::vector<Case> cases = {
      {"shorter, then back", {{false, 193}, {false, 249}}, 720, 249},
      {"taller, then back", {{false, 300}, {false, 249}}, 720, 249},
      {"a height, then a width", {{false, 300}, {true, 900}}, 900, 300},
      {"a width, then a height", {{true, 900}, {false, 300}}, 900, 300},
  };
  // What the display shows of the window and what the toolkit reports.
  struct Sizes {
    int x_width = 0;
    int x_height = 0;
    int width = 0;
    int height = 0;
  };
  std::vector<Sizes> seen(cases.size());
  std::optional<shell::WindowGeometry> laid;
  std::optional<shell::WindowGeometry> plugin_bounds;
  std::atomic<bool> looping{false};
  app.run_on_main_thread([&] { looping = true; });
  std::thread user([&] {
    (void)eventually([&] { return looping.load(); });
    search::show_search_window_with_payload(app, {});
    auto found = app.window(search::kSearchLabel);
    if (!found) return app.exit(0);
    const auto window = *found;
    const auto xid = static_cast<::Window>(window->native_id().value_or(0));
    const auto sizes = [&] {
      Sizes now;
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(dpy, xid, &attrs)) now = {attrs.width, attrs.height, 0, 0};
      const auto g = window->geometry();
      now.width = g.width;
      now.height = g.height;
      return now;
    };
    // Settled at `width` by `height`: on the display, and so reported, at
    // two looks half a second apart (a resize asked for is carried out a
    // moment later, so the size before it is seen first).
    const auto settled_at = [&](int width, int height, Sizes& now) {
      const auto at = [&] {
        now = sizes();
        return now.x_width == width && now.x_height == height && now.width == width && now.height == height;
      };
      return eventually([&] {
        if (!at()) return false;
        std::this_thread::sleep_for(500ms);
        return at();
      }, 20s);
    };
    // Each case's sizes asked in one turn of the main loop, as the page's
    // calls arrive one after another, from the window settled at 720 by 249.
    const auto ask = [&](const std::vector<Ask>& asks) {
      (void)app.run_on_main_thread_and_wait([&app, asks] {
        for (const auto& a : asks) {
          if (a.width) {
            search::apply_search_window_width(app, a.value);
          } else {
            search::apply_search_window_height(app, a.value);
          }
        }
      }, 20s);
    };
    Sizes start;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ask({{true, 720}, {false, 249}});
      if (!settled_at(720, 249, start)) break;
      ask(cases[i].asks);
      (void)settled_at(cases[i].width, cases[i].height, seen[i]);
    }
    // The plug-in's page laid over the window as the plug-in command lays
    // it: right after the pane's height was asked for.
    ask({{true, 720}, {false, 249}});
    if (settled_at(720, 249, start)) {
      (void)app.run_on_main_thread_and_wait([&app] {
        search::apply_search_window_height(app, 400);
        search::set_search_plugin_mode(app, true);
        search::sync_plugin_webview_geometry(app);
      }, 20s);
      const auto target = search::plugin_webview_target(720, 400, true);
      laid = shell::WindowGeometry{static_cast<int>(std::lround(target.x)), static_cast<int>(std::lround(target.y)),
                                   static_cast<int>(std::lround(target.width)),
                                   static_cast<int>(std::lround(target.height))};
      if (const auto bounds = window->webview_bounds(search::kSearchPluginLabel)) plugin_bounds = *bounds;
    }
    app.exit(0);
  });
  app.run();
  user.join();
  XCloseDisplay(dpy);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(std::pair(seen[i].x_width, seen[i].x_height), std::pair(cases[i].width, cases[i].height))
        << "on the display; the toolkit reports " << seen[i].width << " by " << seen[i].height;
  }
  ASSERT_TRUE(laid.has_value()) << "the window never settled at 720 by 249";
  ASSERT_TRUE(plugin_bounds.has_value()) << "no plug-in web view";
  EXPECT_EQ((std::array{plugin_bounds->x, plugin_bounds->y, plugin_bounds->width, plugin_bounds->height}),
            (std::array{laid->x, laid->y, laid->width, laid->height}))
      << "the plug-in's page laid out for another height than the window's 400";
}

using tvl_x11_test::activate;
using tvl_x11_test::close_window;
using tvl_x11_test::find_window;
using tvl_x11_test::has_focus;
using tvl_x11_test::viewable;

class ProgramWindows : public tvl_x11_test::ProgramTest {};

TEST_F(ProgramWindows, ControlCommaOpensSettingsAndTheMainWindowsReturnSyncsOnce) {
  ASSERT_TRUE(split_screen());
  auto program = start("program.out");
  ASSERT_TRUE(wait_for("program.out", "[Setup] Backend ready flag set to true"))
      << read_file(dir_ / "program.out");
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window main = 0;
  ASSERT_TRUE(
      eventually([&] { return (main = find_window(dpy, "Tavrel")) != 0 && viewable(dpy, main); }));
  ASSERT_TRUE(eventually([&] { return has_focus(dpy, main); }))
      << "the main window never had the keyboard";

  tvl_testing::XTestUser user;
  user.key(XK_Control_L, true);
  user.tap(XK_comma);
  user.key(XK_Control_L, false);
  ASSERT_TRUE(wait_for("program.out", "[Window] Showing settings window"))
      << read_file(dir_ / "program.out");
  ::Window settings = 0;
  EXPECT_TRUE(eventually(
      [&] { return (settings = find_window(dpy, "Settings")) != 0 && viewable(dpy, settings); }));
  EXPECT_EQ(count("program.out", "[Window] Creating settings window (lazy)"), 1u);
  EXPECT_EQ(count("program.out", "[Window] Ctrl+, intercepted by local monitor"), 1u);

  // Closed by the user, the main window is only hidden.
  const std::string sync = "[Window] Main window back after a hide";
  close_window(dpy, main);
  ASSERT_TRUE(eventually([&] { return !viewable(dpy, main); })) << read_file(dir_ / "program.out");
  EXPECT_EQ(count("program.out", sync), 0u);

  // Starting the program again brings it back, focused: one return (which
  // asks for the one sync), however many ways it is noticed.
  auto again = start("again.out");
  EXPECT_EQ(again->wait_for(60s), 0) << read_file(dir_ / "again.out");
  ASSERT_TRUE(eventually([&] { return viewable(dpy, main); })) << read_file(dir_ / "program.out");
  if (!eventually([&] { return has_focus(dpy, main); }, 10s)) {
    // The window manager may keep the keyboard where it was: the user
    // then clicks the window's entry in the task list.
    activate(dpy, main);
  }
  ASSERT_TRUE(eventually([&] { return has_focus(dpy, main); }))
      << "the main window never had the keyboard";
  // A key pressed now reaches the program after the focus did.
  user.key(XK_Control_L, true);
  user.tap(XK_comma);
  user.key(XK_Control_L, false);
  ASSERT_TRUE(wait_for("program.out", "[Window] Ctrl+, intercepted by local monitor", 2));
  EXPECT_EQ(count("program.out", sync), 1u) << read_file(dir_ / "program.out");
  EXPECT_EQ(count("program.out", "[Window] Creating settings window (lazy)"), 1u);
  XCloseDisplay(dpy);

  stop(*program, "program.out");
}

// The clipboard history's default hot key, pressed while another window of
// the program has the keyboard, opens the clipboard panel.
TEST_F(ProgramWindows, TheClipboardHotKeyOpensTheClipboardWindow) {
  ASSERT_TRUE(split_screen());
  auto program = start("program.out");
  ASSERT_TRUE(wait_for("program.out", "[Setup] Backend ready flag set to true"))
      << read_file(dir_ / "program.out");
  ASSERT_TRUE(wait_for("program.out", "[Hotkey] Global hotkeys initialized")) << read_file(dir_ / "program.out");
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // Windows of the same title that earlier tests left on the display are
  // not this program's.
  const long pid = program->pid();
  EXPECT_EQ(find_window(dpy, "Clipboard History", pid), 0u) << "made on first use";

  tvl_testing::XTestUser user;
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.tap(XK_c);
  user.key(XK_Alt_L, false);
  user.key(XK_Control_L, false);
  ::Window panel = 0;
  EXPECT_TRUE(eventually([&] {
    return (panel = find_window(dpy, "Clipboard History", pid)) != 0 && viewable(dpy, panel);
  })) << read_file(dir_ / "program.out");
  EXPECT_EQ(count("program.out", "[Window] Creating clipboard window (lazy)"), 1u);
  XCloseDisplay(dpy);

  stop(*program, "program.out");
}

}  // namespace
