// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include <cstdlib>

#include "tvl_testing/xvfb_display.h"

namespace {

TEST(XvfbDisplay, SharedDisplayIsOpenWithItsSizeAndWindowManager) {
  auto* shared = tvl_testing::XvfbDisplay::shared();
  ASSERT_NE(shared, nullptr);
  ASSERT_STREQ(std::getenv("DISPLAY"), shared->name().c_str());
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), 1920);
  EXPECT_EQ(DisplayHeight(dpy, DefaultScreen(dpy)), 1080);
  EXPECT_NE(XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True), 0u);
  XCloseDisplay(dpy);
}

TEST(XvfbDisplay, ASecondDisplayStartsAndStopsBesideIt) {
  const std::string before = std::getenv("DISPLAY");
  std::string name;
  {
    tvl_testing::XvfbDisplay other;
    std::string error;
    ASSERT_TRUE(other.start({.width = 640, .height = 480, .window_manager = false}, &error)) << error;
    name = other.name();
    EXPECT_NE(name, before);
    Display* dpy = XOpenDisplay(name.c_str());
    ASSERT_NE(dpy, nullptr);
    EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), 640);
    EXPECT_EQ(DisplayHeight(dpy, DefaultScreen(dpy)), 480);
    XCloseDisplay(dpy);
  }
  // Stopped: the server is gone and DISPLAY is what it was.
  EXPECT_EQ(before, std::getenv("DISPLAY"));
  EXPECT_EQ(XOpenDisplay(name.c_str()), nullptr);
}

}  // namespace
