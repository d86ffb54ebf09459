// What the user opens comes to the front under openbox's rules, over the
// window they typed in last: a window of the program's own brought back by
// a global hot key, one made at the key, and a message of the program's,
// after the user had
// clicked in the program earlier and then worked in another program. The
// window manager keeps a new window behind the focused one unless it comes
// for a later action of the user's, which the program tells it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "shell/app.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"
// After the program's headers, whose names X11's macros would clash with.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
// clang-format on
#include "support/x11_test_support.h"
#include "support/text_window_client.h"
#include "support/wm_windows.h"

namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;

// Whether `window` is stacked over `other` and has the keyboard.
bool in_front_of(Display* dpy, ::Window window, ::Window other) {
  const auto order = tvl_x11_test::root_windows(dpy, "_NET_CLIENT_LIST_STACKING");
  const auto at = std::find(order.begin(), order.end(), window);
  const auto below = std::find(order.begin(), order.end(), other);
  return at != order.end() && below != order.end() && at > below && tvl_x11_test::has_focus(dpy, window);
}

// A window of this process shown besides the two given, found without its title
// (a message's title is the toolkit's to choose); 0 when there is none.
::Window another_window_of_ours(Display* dpy, ::Window except, ::Window also_except) {
  ::Window found = 0;
  for (const ::Window window : tvl_x11_test::root_windows(dpy, "_NET_CLIENT_LIST_STACKING")) {
    if (window != except && window != also_except && tvl_x11_test::window_pid(dpy, window) == getpid() &&
        tvl_x11_test::viewable(dpy, window)) {
      found = window;
    }
  }
  return found;
}

// Clicks the middle of `window`.
void click_into(Display* dpy, tvl_testing::XTestUser& user, ::Window window) {
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, window, &attrs);
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), attrs.width / 2, attrs.height / 2, &x, &y, &child);
  user.move(x, y);
  user.click(1);
}

TEST(WindowFront, WhatAHotKeyOpensComesOverTheWindowTheUserTypedIn) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  tvl_testing::TempDir dir;
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());

  std::shared_ptr<shell::Window> own;
  std::atomic<int> presses{0};
  app.on_shortcut([&](std::string_view accelerator, bool pressed) {
    if (!pressed) return;
    ++presses;
    if (accelerator == "Control+Alt+K") {
      own->show();
      own->set_focus();
    } else if (accelerator == "Control+Alt+N") {
      // A window made at its first opening, as the settings window is.
      (void)app.create_window({.label = "made", .title = "A window made for the key", .url = "about:blank",
                               .width = 300, .height = 200, .visible = true, .decorations = true});
    } else if (accelerator == "Control+Alt+M") {
      // A message waits for the user; a task of the runtime waits for it.
      app.runtime().spawn([&app] { app.dialogs().message("A message of the program", "It came for the key."); });
    }
  });

  std::vector<std::string> failures;
  std::atomic<bool> looping{false};
  app.run_on_main_thread([&] { looping = true; });
  std::thread user_thread([&] {
    (void)eventually([&] { return looping.load(); }, 30s);
    Display* dpy = XOpenDisplay(nullptr);
    tvl_testing::XTestUser user;
    const auto fail = [&](std::string why) {
      failures.push_back(std::move(why));
      if (dpy != nullptr) XCloseDisplay(dpy);
      app.exit(0);
    };
    if (dpy == nullptr || !user.connected()) return fail("no display");
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    auto made = app.create_window({.label = "own", .title = "The program's own window", .url = "about:blank",
                                   .width = 400, .height = 300, .visible = true, .decorations = true});
    if (!made) return fail(made.error().text());
    own = *made;
    for (const char* keys : {"Control+Alt+K", "Control+Alt+N", "Control+Alt+M"}) {
      if (!app.shortcuts().register_shortcut(keys)) return fail(std::string("cannot grab ") + keys);
    }
    // The user works in the program a moment, then in another program.
    ::Window mine = 0;
    if (!eventually([&] {
          mine = tvl_x11_test::find_window(dpy, "The program's own window");
          return mine != 0 && tvl_x11_test::viewable(dpy, mine);
        }, 30s)) {
      return fail("the program's window never showed");
    }
    click_into(dpy, user, mine);
    std::this_thread::sleep_for(300ms);
    own->hide();
    tvl_x11_test::TextWindow text(TEXT_WINDOW_BINARY, dir.path());
    ::Window other = 0;
    if (!text.wait_focused() || !eventually([&] { return (other = tvl_x11_test::find_window(dpy, "text window")) != 0; }, 20s)) {
      return fail("the other program's window never had the keyboard");
    }
    click_into(dpy, user, other);
    user.tap(XK_a);
    std::this_thread::sleep_for(300ms);

    // The hot key brings the program's window back over it.
    user.key(XK_Control_L, true);
    user.key(XK_Alt_L, true);
    user.tap(XK_k);
    user.key(XK_Alt_L, false);
    user.key(XK_Control_L, false);
    if (!eventually([&] { return in_front_of(dpy, mine, other); }, 20s)) {
      failures.emplace_back("the window the hot key showed stayed behind the window the user typed in");
    }

    // Back in the other program; a window made for the next key comes over it.
    const auto press = [&](KeySym key) {
      user.key(XK_Control_L, true);
      user.key(XK_Alt_L, true);
      user.tap(key);
      user.key(XK_Alt_L, false);
      user.key(XK_Control_L, false);
    };
    click_into(dpy, user, other);
    user.tap(XK_c);
    std::this_thread::sleep_for(300ms);
    press(XK_n);
    ::Window fresh = 0;
    if (!eventually([&] {
          fresh = tvl_x11_test::find_window(dpy, "A window made for the key");
          return fresh != 0 && tvl_x11_test::viewable(dpy, fresh);
        }, 30s)) {
      failures.emplace_back("the window made for the key never showed");
    } else if (!eventually([&] { return in_front_of(dpy, fresh, other); }, 20s)) {
      failures.emplace_back("the window made for the key stayed behind the window the user typed in");
    }

    // Back in the other program; the program's message comes over it.
    click_into(dpy, user, other);
    user.tap(XK_b);
    std::this_thread::sleep_for(300ms);
    press(XK_m);
    ::Window message = 0;
    if (!eventually([&] { return (message = another_window_of_ours(dpy, mine, fresh)) != 0; }, 20s)) {
      failures.emplace_back("no message window");
    } else if (!eventually([&] { return in_front_of(dpy, message, other); }, 20s)) {
      failures.emplace_back("the message stayed behind the window the user typed in");
    }
    // Closed as its close button does, wherever it stands.
    if (message != 0) tvl_x11_test::close_window(dpy, message);
    std::this_thread::sleep_for(300ms);
    XCloseDisplay(dpy);
    app.exit(0);
  });
  app.run();
  user_thread.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(presses.load(), 3);
}

}  // namespace
