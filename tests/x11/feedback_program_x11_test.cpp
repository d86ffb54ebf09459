// The feedback window in the real program as built by default (no analytics
// host, so tracking is off): the main window's page asks for it and is told
// that feedback cannot be sent from this build; no form opens that would
// refuse what the user wrote. A page of a development server stands in for
// the front end and logs what it got.
#include <gtest/gtest.h>

#include "tvl_testing/loopback_server.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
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

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;

// The search window and the capture overlay, built ahead at start-up, load
// the same page on routes of their own; the steps run in the main window
// only, whose address has no route.
constexpr char kPage[] = R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[page] " + text });
if (location.hash === "" || location.hash === "#/") (async () => {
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

TEST(FeedbackInProgram, ABuildWithoutAFeedbackServiceSaysSoInsteadOfOfferingAForm) {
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
  // The page hears why, in the user's words, before anyone writes a line
  // that would be refused.
  EXPECT_TRUE(logged("[page] failed Sending feedback is not available in this version of Tavrel: it was built without "
                     "a feedback service."))
      << read_file(output);
  EXPECT_FALSE(logged("Orvaneanalytics client is disabled")) << read_file(output);

  // No feedback window came, in either locale.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(tvl_x11_test::find_window(dpy, "发送反馈"), 0u);
  EXPECT_EQ(tvl_x11_test::find_window(dpy, "Send Feedback"), 0u);
  XCloseDisplay(dpy);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for(60s), 0) << read_file(output);
}

}  // namespace
