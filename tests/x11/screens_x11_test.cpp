// The X11 screens on a real display: RandR's monitors with their ids, and
// whole-monitor, region and window images equal to the pixels another
// client painted, through MIT-SHM and through XGetImage on a server that
// refuses shared memory.
#include "support/x11_test_support.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "pixgrab/x11_screens.h"
#include "support/display_relay.h"
#include "support/monitors.h"
#include "support/painted_window.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/xvfb_display.h"

namespace {

using tvl_x11_test::eventually;
using tvl_x11_test::expected_rgba;
using tvl_x11_test::PaintedWindow;

std::unique_ptr<pixgrab::X11Screens> open_screens(const std::string& display) {
  auto screens = pixgrab::X11Screens::open({.display = display});
  if (!screens) {
    ADD_FAILURE() << screens.error();
    return nullptr;
  }
  return std::move(*screens);
}

std::uint32_t atom(const std::string& display, const char* name) {
  Display* dpy = XOpenDisplay(display.c_str());
  const Atom a = XInternAtom(dpy, name, False);
  XCloseDisplay(dpy);
  return static_cast<std::uint32_t>(a);
}

std::string shared_display() { return tvl_testing::XvfbDisplay::shared()->name(); }

TEST(X11Screens, ListsRandRsMonitorsWithStableIds) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  const auto screens = open_screens(shared_display());
  ASSERT_TRUE(screens);
  const auto monitors = screens->monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  const auto& left = (*monitors)[0];
  const auto& right = (*monitors)[1];
  EXPECT_EQ(left.id, atom(shared_display(), "AREA-1"));
  EXPECT_EQ(right.id, atom(shared_display(), "AREA-2"));
  EXPECT_NE(left.id, right.id);
  // Xvfb's monitors carry no EDID.
  EXPECT_EQ(left.name, "Display #0");
  EXPECT_TRUE(left.is_primary);
  EXPECT_FALSE(right.is_primary);
  EXPECT_EQ(std::tie(left.x, left.y, left.width, left.height), std::make_tuple(0, 0, 960u, 1080u));
  EXPECT_EQ(std::tie(right.x, right.y, right.width, right.height), std::make_tuple(960, 0, 960u, 1080u));
  EXPECT_EQ(right.scale_factor, 1.0);
  // The same ids a second time: a remembered monitor is found again.
  EXPECT_EQ(screens->monitors()->at(1).id, right.id);
}

TEST(X11Screens, MonitorAndRegionImagesEqualThePaintedPixels) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::LogCapture log;
  const auto screens = open_screens(shared_display());
  ASSERT_TRUE(screens);
  PaintedWindow cover(shared_display(), 0, 0, 1920, 1080, true, 0, 0);
  ASSERT_TRUE(eventually([&] { return cover.viewable(); }));
  const auto monitors = screens->monitors();
  ASSERT_TRUE(monitors.has_value());
  const auto left = (*monitors)[0];
  const auto right = (*monitors)[1];

  std::expected<pixgrab::Image, std::string> whole;
  const auto want = expected_rgba(960, 0, 960, 1080);
  EXPECT_TRUE(eventually([&] {
    whole = screens->capture_monitor(right.id);
    return whole && whole->rgba == want;
  })) << (whole ? "other pixels" : whole.error());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->width, 960u);
  EXPECT_EQ(whole->height, 1080u);
  EXPECT_FALSE(log.with("[pixgrab] capture_display via XShmGetImage: ").empty());
  EXPECT_TRUE(log.with("fallback to XGetImage").empty());

  // A region of the right monitor is taken at its place on the screen.
  const auto region = screens->capture_region(right.id, 10, 20, 300, 200);
  ASSERT_TRUE(region.has_value()) << region.error();
  EXPECT_EQ(region->width, 300u);
  EXPECT_EQ(region->rgba, expected_rgba(970, 20, 300, 200));
  // The whole monitor as a region, edges touching.
  const auto all = screens->capture_region(left.id, 0, 0, 960, 1080);
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->rgba, expected_rgba(0, 0, 960, 1080));

  struct Outside {
    std::uint32_t x, y, width, height;
    const char* text;
  } const outside[] = {
      {100, 50, 1500, 200,
       "Invalid capture region: Region (100, 50, 1500, 200) is outside monitor bounds (0, 0, 960, 1080)"},
      {0, 0, 961, 1080, "Invalid capture region: Region (0, 0, 961, 1080) is outside monitor bounds (0, 0, 960, 1080)"},
      {0, 1, 960, 1080, "Invalid capture region: Region (0, 1, 960, 1080) is outside monitor bounds (0, 0, 960, 1080)"},
      {4294967295u, 0, 2, 1,
       "Invalid capture region: Region (4294967295, 0, 2, 1) is outside monitor bounds (0, 0, 960, 1080)"},
  };
  for (const auto& o : outside) {
    const auto refused = screens->capture_region(left.id, o.x, o.y, o.width, o.height);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), o.text);
  }
  EXPECT_EQ(screens->capture_monitor(12345).error(), "no monitor with id 12345");
}

// A server slow to hand over the shared-memory image costs the capture no
// more than the wait: the pixels come through XGetImage, and the late image
// is dropped when it comes. The screens reach the display through a relay
// that holds back the server's answers to their shared-memory connection
// (opened after their main one), so the image is late for every capture:
// a wait of no time at all is not enough, as the waiting caller may be
// slower to look than the server to answer.
TEST(X11Screens, ASharedMemoryImageLateForTheWaitFallsBackToXGetImage) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::LogCapture log;
  tvl_x11_test::DisplayRelay relay(shared_display());
  ASSERT_FALSE(relay.name().empty());
  auto opened = pixgrab::X11Screens::open({.display = relay.name(), .shm_wait = std::chrono::milliseconds(0)});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto& screens = *opened;
  const auto held = relay.hold(1);
  ASSERT_TRUE(held);
  PaintedWindow cover(shared_display(), 0, 0, 1920, 1080, true, 0, 0);
  ASSERT_TRUE(eventually([&] { return cover.viewable(); }));
  const auto left = screens->monitors()->front();
  const auto want = expected_rgba(0, 0, 960, 1080);
  std::expected<pixgrab::Image, std::string> whole;
  EXPECT_TRUE(eventually([&] {
    whole = screens->capture_monitor(left.id);
    return whole && whole->rgba == want;
  })) << (whole ? "other pixels" : whole.error());
  // Meanwhile the grabber still holds the late request: also then the
  // capture answers.
  for (int i = 0; i < 3; ++i) {
    const auto again = screens->capture_monitor(left.id);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->rgba, want);
  }
  EXPECT_FALSE(log.with("[pixgrab] XShmGetImage capture timeout, fallback to XGetImage: no image in 0ms").empty());
  EXPECT_TRUE(log.with("[pixgrab] capture_display via XShmGetImage: ").empty());
}

TEST(X11Screens, WindowImageIsTheClientsOwnPixelsUntilItCloses) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::LogCapture log;
  const auto screens = open_screens(shared_display());
  ASSERT_TRUE(screens);
  // Managed: the window manager frames it and places it where it likes.
  PaintedWindow window(shared_display(), 100, 100, 240, 160, false, 0, 0);
  ASSERT_TRUE(eventually([&] { return window.viewable(); }));
  std::expected<pixgrab::Image, std::string> image;
  const auto want = expected_rgba(0, 0, 240, 160);
  EXPECT_TRUE(eventually([&] {
    image = screens->capture_window(window.id());
    return image && image->rgba == want;
  })) << (image ? "other pixels" : image.error());
  ASSERT_TRUE(image.has_value());
  EXPECT_FALSE(log.with("[pixgrab] capture_window via XGetImage: ").empty()) << "no compositor runs";
  EXPECT_EQ(image->width, 240u);
  EXPECT_EQ(image->height, 160u);
  const auto id = window.id();
  window.close();
  EXPECT_EQ(screens->capture_window(id).error(), "Window not found");
  EXPECT_EQ(screens->capture_window(0).error(), "Window not found");
}

// A protected window is left out of monitor and region images, which show
// what it covers and what lies above it, and its own image is not found;
// no longer protected, it is in them again.
TEST(X11Screens, AProtectedWindowIsLeftOutOfEveryImage) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  const auto screens = open_screens(shared_display());
  ASSERT_TRUE(screens);
  PaintedWindow cover(shared_display(), 0, 0, 1920, 1080, true, 0, 0);
  PaintedWindow shield(shared_display(), 100, 100, 400, 300, true, 3000, 3000);
  PaintedWindow badge(shared_display(), 150, 150, 50, 40, true, 6000, 6000);
  ASSERT_TRUE(eventually([&] { return cover.viewable() && shield.viewable() && badge.viewable(); }));
  const auto left = (*screens->monitors())[0];
  // The left monitor without the shield: the cover, the badge above.
  auto beneath = expected_rgba(0, 0, 960, 1080);
  const auto badge_rgba = expected_rgba(6000, 6000, 50, 40);
  for (std::size_t row = 0; row < 40; ++row) {
    std::copy_n(badge_rgba.begin() + static_cast<std::ptrdiff_t>(row * 50 * 4), 50 * 4,
                beneath.begin() + static_cast<std::ptrdiff_t>(((150 + row) * 960 + 150) * 4));
  }
  const auto cut = [&](std::size_t x, std::size_t y, std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> out;
    for (std::size_t row = y; row < y + height; ++row) {
      const auto at = beneath.begin() + static_cast<std::ptrdiff_t>((row * 960 + x) * 4);
      out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(width * 4));
    }
    return out;
  };
  std::expected<pixgrab::Image, std::string> region;
  ASSERT_TRUE(eventually([&] {
    region = screens->capture_region(left.id, 200, 200, 100, 100);
    return region && region->rgba == expected_rgba(3100, 3100, 100, 100);
  })) << "the shield is not on the screen";

  screens->set_content_protected(shield.id(), true);
  std::expected<pixgrab::Image, std::string> whole;
  EXPECT_TRUE(eventually([&] {
    whole = screens->capture_monitor(left.id);
    return whole && whole->rgba == beneath;
  })) << (whole ? "the shield's pixels are in the monitor's image" : whole.error());
  region = screens->capture_region(left.id, 90, 90, 200, 200);
  ASSERT_TRUE(region.has_value()) << region.error();
  EXPECT_EQ(region->rgba, cut(90, 90, 200, 200));
  EXPECT_EQ(screens->capture_window(shield.id()).error(), "Window not found");

  screens->set_content_protected(shield.id(), false);
  region = screens->capture_region(left.id, 200, 200, 100, 100);
  ASSERT_TRUE(region.has_value()) << region.error();
  EXPECT_EQ(region->rgba, expected_rgba(3100, 3100, 100, 100));
}

// A window reaching past the screen's edge: its part on the screen is the
// painted pattern, the rest transparent (X refuses to read such a window
// whole).
TEST(X11Screens, AWindowPartlyOffTheScreenKeepsItsSizeAndItsVisiblePixels) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  const auto screens = open_screens(shared_display());
  ASSERT_TRUE(screens);
  PaintedWindow window(shared_display(), 1800, 1000, 240, 160, true, 0, 0);
  ASSERT_TRUE(eventually([&] { return window.viewable(); }));
  std::vector<std::uint8_t> want(240 * 160 * 4, 0);
  const auto visible = expected_rgba(0, 0, 120, 80);
  for (std::size_t row = 0; row < 80; ++row) {
    std::copy_n(visible.data() + row * 120 * 4, 120 * 4, want.data() + row * 240 * 4);
  }
  std::expected<pixgrab::Image, std::string> image;
  EXPECT_TRUE(eventually([&] {
    image = screens->capture_window(window.id());
    return image && image->rgba == want;
  })) << (image ? "other pixels" : image.error());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 240u);
  EXPECT_EQ(image->height, 160u);
}

// A compositing manager of the test's own: it owns the manager selection and
// redirects the top-level windows off screen, as a compositor does.
class Compositor {
 public:
  explicit Compositor(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    owner_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_WM_CM_S0", False), owner_, CurrentTime);
    XCompositeRedirectSubwindows(dpy_, DefaultRootWindow(dpy_), CompositeRedirectManual);
    XSync(dpy_, False);
  }
  ~Compositor() { XCloseDisplay(dpy_); }  // the selection and the redirection end with it
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

 private:
  Display* dpy_;
  ::Window owner_ = 0;
};

// Under a compositor the window's pixels come from its frame's pixmap, at
// the client's place inside the frame: the frame's title bar and border
// must not show in the image.
TEST(X11Screens, UnderACompositorAWindowImageComesFromItsFramesPixmap) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::LogCapture log;
  PaintedWindow window(shared_display(), 200, 150, 180, 120, false, 40, 30);
  ASSERT_TRUE(eventually([&] { return window.viewable(); }));
  // Framed by the window manager before the compositor starts.
  ASSERT_TRUE(eventually([&] {
    Display* dpy = XOpenDisplay(shared_display().c_str());
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(dpy, window.id(), &root, &parent, &children, &count);
    if (children != nullptr) XFree(children);
    XCloseDisplay(dpy);
    return parent != root;
  }));
  Compositor compositor(shared_display());
  const auto screens = open_screens(shared_display());
  ASSERT_TRUE(screens);
  std::expected<pixgrab::Image, std::string> image;
  const auto want = expected_rgba(40, 30, 180, 120);
  EXPECT_TRUE(eventually([&] {
    image = screens->capture_window(window.id());
    return image && image->rgba == want;
  })) << (image ? "other pixels" : image.error());
  for (const auto& line : log.with("composited window image failed")) ADD_FAILURE() << line;
  EXPECT_FALSE(log.with("[pixgrab] capture_window via XCompositeNameWindowPixmap: ").empty());
  EXPECT_TRUE(log.with("[pixgrab] capture_window via XGetImage: ").empty());
}

TEST(X11Screens, PointerIsWhereItWasWarped) {
  const auto screens = open_screens(shared_display());
  ASSERT_TRUE(screens);
  Display* dpy = XOpenDisplay(shared_display().c_str());
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 1234, 567);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  const auto p = screens->pointer();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 1234);
  EXPECT_EQ(p->y, 567);
}

// A server without MIT-SHM: whole monitors come through XGetImage, said
// once when the screens open, with the same pixels.
TEST(X11Screens, WithoutSharedMemoryMonitorsComeThroughXGetImage) {
  tvl_testing::XvfbDisplay display;
  std::string error;
  ASSERT_TRUE(display.start({.width = 640, .height = 480, .window_manager = false, .shared_memory = false}, &error))
      << error;
  tvl_testing::LogCapture log;
  {
    const auto screens = open_screens(display.name());
    ASSERT_TRUE(screens);
    EXPECT_EQ(log.with("[pixgrab] MIT-SHM unavailable, whole-monitor captures use XGetImage").size(), 1u);
    PaintedWindow cover(display.name(), 0, 0, 640, 480, true, 0, 0);
    ASSERT_TRUE(eventually([&] { return cover.viewable(); }));
    const auto monitors = screens->monitors();
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 1u);
    std::expected<pixgrab::Image, std::string> whole;
    const auto want = expected_rgba(0, 0, 640, 480);
    EXPECT_TRUE(eventually([&] {
      whole = screens->capture_monitor(monitors->front().id);
      return whole && whole->rgba == want;
    })) << (whole ? "other pixels" : whole.error());
    EXPECT_FALSE(log.with("[pixgrab] capture_display via XGetImage: ").empty());
    EXPECT_TRUE(log.with("XShmGetImage").empty());
    EXPECT_EQ(screens->capture_monitor_by(monitors->front().id, pixgrab::X11Screens::Path::SharedMemory).error(),
              "MIT-SHM unavailable");
  }
  display.stop();
}

// A server that cannot attach this client's segments (here: the client
// moved to an IPC namespace of its own after the server started, as a
// display forwarded from another machine would be): the first capture
// says so once, and every capture after it goes straight to XGetImage.
TEST(X11Screens, AFailedSharedMemoryAttachSwitchesItOffOnce) {
  tvl_testing::XvfbDisplay display;
  std::string error;
  ASSERT_TRUE(display.start({.width = 320, .height = 240, .window_manager = false}, &error)) << error;
  if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of its own: " << std::strerror(errno);
  tvl_testing::LogCapture log;
  {
    const auto screens = open_screens(display.name());
    ASSERT_TRUE(screens);
    const auto monitors = screens->monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    for (int i = 0; i < 3; ++i) {
      const auto whole = screens->capture_monitor(monitors->front().id);
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(whole->rgba.size(), 320u * 240 * 4);
    }
    EXPECT_EQ(log.count("[pixgrab] MIT-SHM attach failed"), 1u);
    EXPECT_EQ(log.count("XShmGetImage capture failed"), 0u);
    EXPECT_EQ(log.count("[pixgrab] capture_display via XGetImage: "), 3u);
  }
  display.stop();
}

}  // namespace
