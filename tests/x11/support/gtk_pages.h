#pragma once

// Pages of the front end in WebKit windows of the GTK shell, worked as a
// person at the display would: the shell's main loop runs on the test's
// thread while the person works from another with a connection of their
// own. Include after shell/app.h and the X headers, with screenshot.h and
// wm_windows.h.

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tvl_testing/eventually.h"

namespace tvl_x11_test {

// Runs `app`'s main loop until `work` returns; `work` starts once the loop
// turns, on a thread of its own with its own display connection (X errors
// on it ignored: windows come and go), and notes what it found wrong. What
// it noted comes back; "no display" when there is none to open.
inline std::vector<std::string> run_as_user(
    shell::App& app, const std::function<void(Display*, std::vector<std::string>&)>& work) {
  using namespace std::chrono_literals;
  std::vector<std::string> failures;
  std::atomic<bool> looping{false};
  app.run_on_main_thread([&] { looping = true; });
  std::thread user([&] {
    (void)tvl_testing::eventually([&] { return looping.load(); }, 30s);
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
      failures.emplace_back("no display");
      app.exit(0);
      return;
    }
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    work(dpy, failures);
    XCloseDisplay(dpy);
    app.exit(0);
  });
  app.run();
  user.join();
  return failures;
}

// Whether the window titled `title` comes to show more than a background
// and stops changing: the same picture (of its `width` × `height`) on three
// looks 200 ms apart. `shown` receives the window once it is found; `each`
// runs before every look (a page that hears a state only once it listens is
// sent it again, as its back end sends each change).
inline bool drawn_and_steady(Display* dpy, const std::string& title, int width, int height, ::Window& shown,
                             const std::function<void()>& each = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  using namespace std::chrono_literals;
  std::vector<unsigned long> last;
  int alike = 0;
  return tvl_testing::eventually(
      [&] {
        if (shown == 0) shown = find_window(dpy, title);
        if (shown == 0 || !viewable(dpy, shown)) return false;
        if (each) each();
        std::this_thread::sleep_for(200ms);
        auto now = window_pixels(dpy, shown, 0, 0, width, height);
        const std::set<unsigned long> colours(now.begin(), now.end());
        alike = (colours.size() > 8 && now == last) ? alike + 1 : 0;
        last = std::move(now);
        return alike >= 2;
      },
      timeout);
}

}  // namespace tvl_x11_test
