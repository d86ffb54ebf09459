#pragma once

// The settings window as a person reaches it: opened with its shortcut from
// the main window, its navigation on the left with the search field at the
// top, and what a part of it shows once the page has stopped drawing.
// Include after the X headers.

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "screenshot.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/xtest_user.h"
#include "wm_windows.h"

namespace tvl_x11_test {

// Where the settings search field is: the top of the navigation.
inline constexpr int kSettingsSearchX = 120;
inline constexpr int kSettingsSearchY = 26;
// The navigation's width; the page shown is to its right.
inline constexpr int kSettingsNavigationWidth = 241;

// Clicks at (x, y) of `window`.
inline void click_at(Display* dpy, tvl_testing::XTestUser& user, ::Window window, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &root_x, &root_y, &child);
  user.move(root_x, root_y);
  user.click(1);
}

// Waits until a part of the window has stopped changing (three looks in a
// row alike, a spinner keeps it moving) and differs from `before` when
// given, for a minute at most; what it shows then.
inline std::vector<unsigned long> settled(Display* dpy, ::Window window, int x, int y, int width,
                                          int height,
                                          const std::vector<unsigned long>& before = {}) {
  std::vector<unsigned long> last;
  int alike = 0;
  tvl_testing::eventually(
      [&] {
        auto now = window_pixels(dpy, window, x, y, width, height);
        alike = (!now.empty() && now == last && now != before) ? alike + 1 : 0;
        last = std::move(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return alike >= 2;
      },
      std::chrono::seconds(60));
  return last;
}

// Presses the settings shortcut in the main window until the settings
// window comes (the page listens for it only once it has started), gives
// that window the focus and waits until its navigation is drawn and still;
// the window, or 0 when any of that never came.
inline ::Window open_settings_window(Display* dpy, tvl_testing::XTestUser& user, ::Window main) {
  using namespace std::chrono_literals;
  ::Window settings = 0;
  const bool came = tvl_testing::eventually(
      [&] {
        settings = find_window(dpy, "Settings");
        if (settings != 0 && viewable(dpy, settings)) return true;
        activate(dpy, main);
        tvl_testing::eventually([&] { return has_focus(dpy, main); }, 30s);
        user.key(XK_Control_L, true);
        user.tap(XK_comma);
        user.key(XK_Control_L, false);
        std::this_thread::sleep_for(2s);
        return false;
      },
      120s);
  if (!came) return 0;
  activate(dpy, settings);
  if (!tvl_testing::eventually([&] { return has_focus(dpy, settings); }, 30s)) return 0;
  // The navigation is there once its search field is drawn: more than the
  // page's background in its corner.
  const bool drawn = tvl_testing::eventually(
      [&] {
        const auto corner = window_pixels(dpy, settings, 0, 0, 240, 60);
        return std::set<unsigned long>(corner.begin(), corner.end()).size() > 2;
      },
      60s);
  if (!drawn) return 0;
  settled(dpy, settings, 0, 0, 240, 60);
  return settings;
}

}  // namespace tvl_x11_test
