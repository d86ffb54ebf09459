// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
  int link = -1;  // a bare connection to the second server's socket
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
    link = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(link, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + name.substr(1);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // Stopped: DISPLAY is what it was and the server has gone, so its end of
  // the connection is closed. (Asking for the display by name again would
  // race other test programs, whose servers may take the freed number.)
  EXPECT_EQ(before, std::getenv("DISPLAY"));
  const timeval wait{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  const ssize_t got = ::recv(link, &byte, 1, 0);
  const int why = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && why == ECONNRESET)) << got << " " << std::strerror(why);
  ::close(link);
}

}  // namespace
