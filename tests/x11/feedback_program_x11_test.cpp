// The feedback window in the real program as built by default (no analytics
// host, so tracking is off): the main window's page opens it, a person fills
// in its form with the keyboard and sends it, and the disabled client
// refuses it: the program logs why and the window stays open. A page of a
// development server stands in for the front end and logs what it got.
#include <gtest/gtest.h>

#include "tvl_testing/loopback_server.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
// clang-format on
#include "support/wm_windows.h"
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;

// The search window, built ahead at start-up, loads the same page on its
// own route; the steps run in the main window only.
constexpr char kPage[] = R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[page] " + text });
if (!location.hash.startsWith("#/search")) (async () => {
  try {
    while (!(await T.invoke("get_setup_status")).backendReady) await new Promise((r) => setTimeout(r, 100));
    await say("opened " + JSON.stringify(await T.invoke("plugin:orvaneanalytics|open_feedback_window", { options: { locale: "zh" } })));
    await say("again " + JSON.stringify(await T.invoke("plugin:orvaneanalytics|open_feedback_window")));
  } catch (e) {
    await say("failed " + e);
  }
})();
</script></body></html>)HTML";

// Waits for `done`, off any loop, for up to `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The colour of the pixel at (x, y) of `window`, as 0xRRGGBB.
unsigned long pixel_at(Display* dpy, ::Window window, int x, int y) {
  XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

TEST(FeedbackInProgram, TheFormFilledInItsWindowIsRefusedByTheDisabledClient) {
  tvl_testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "runtime");
  std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
  tvl_testing::LoopbackServer dev;
  dev.server().Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPage, "text/html");
  });
  ASSERT_TRUE(dev.start());

  const auto output = dir.path() / "program.out";
  tvl_testing::ChildProcess program(
      {TAVREL_BINARY},
      {.env = {"HOME=" + (dir.path() / "home").string(), "XDG_DATA_HOME=" + (dir.path() / "data").string(),
               "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
               "XDG_RUNTIME_DIR=" + (dir.path() / "runtime").string(), "LANG=C.UTF-8",
               "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0",
               "TAVREL_DEV_SERVER=" + dev.url("/")},
       .output_file = output.string()});
  const auto logged = [&](const char* text) { return read_file(output).find(text) != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return logged("[page] again") || logged("[page] failed"); }, 90s)) << read_file(output);
  EXPECT_TRUE(logged("[page] opened null")) << read_file(output);
  EXPECT_TRUE(logged("[page] again null")) << read_file(output);

  // One feedback window, in the locale of the first call.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window window = 0;
  ASSERT_TRUE(eventually([&] {
    window = tvl_x11_test::find_window(dpy, "发送反馈");
    return window != 0 && tvl_x11_test::viewable(dpy, window);
  }, 30s));
  EXPECT_EQ(tvl_x11_test::find_window(dpy, "Send Feedback"), 0u);
  // The page is there once its own background is painted.
  constexpr unsigned long kPageBackground = 0xf5f5f7;
  ASSERT_TRUE(eventually([&] { return pixel_at(dpy, window, 4, 4) == kPageBackground; }, 60s))
      << std::hex << pixel_at(dpy, window, 4, 4);
  tvl_x11_test::activate(dpy, window);
  ASSERT_TRUE(eventually([&] { return tvl_x11_test::has_focus(dpy, window); }, 30s));

  // The keyboard's way through the form: the first type ("Bug") chosen, past
  // the five stars and the contact field into the text, then past Cancel
  // onto Submit.
  tvl_testing::XTestUser user;
  ASSERT_TRUE(user.connected());
  user.tap(XK_Tab);
  user.tap(XK_space);
  for (int i = 0; i < 7; ++i) user.tap(XK_Tab);
  for (const unsigned long key : {XK_i, XK_t, XK_space, XK_b, XK_r, XK_o, XK_k, XK_e}) user.tap(key);
  user.tap(XK_Tab);
  user.tap(XK_Tab);
  user.tap(XK_space);

  EXPECT_TRUE(eventually(
      [&] { return logged("[Analytics] feedback not sent: Orvaneanalytics client is disabled"); }, 30s))
      << read_file(output);
  // Refused, the window stays open with the form; nothing the user wrote
  // reached the log.
  EXPECT_TRUE(tvl_x11_test::viewable(dpy, window));
  EXPECT_FALSE(logged("it broke"));
  XCloseDisplay(dpy);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for(60s), 0) << read_file(output);
}

}  // namespace
