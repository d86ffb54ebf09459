// The program with a cloud service named in its settings but no account
// signed in: on a fresh home, pointed at the service's stand-in served by
// tavrel-cloud-fake on a free port of 127.0.0.1, it runs, its Account page
// is opened as a person opens it, and it quits. Nothing may reach the
// service meanwhile: no request carries an account, and none is needed.
// Before the X headers: their macros (Success, None) break it.
#include <httplib.h>

#include "support/x11_test_support.h"
// clang-format off
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/program_fixture.h"
#include "support/screenshot.h"
#include "support/settings_window.h"
#include "support/wm_windows.h"
#include "tvl_db/database.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/xtest_user.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::eventually;

class CloudIdleProgram : public tvl_x11_test::ProgramTest {
 protected:
  void type(std::string_view text) {
    for (const char c : text) user_.tap(c == ' ' ? XK_space : static_cast<unsigned char>(c));
  }

  tvl_testing::XTestUser user_;
};

TEST_F(CloudIdleProgram, WithoutAnAccountNothingReachesTheService) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(user_.connected());
  const std::uint16_t port = tvl_testing::free_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string listening = "listening on " + base + "\n";
  tvl_testing::ChildProcess fake({TAVREL_CLOUD_FAKE_BINARY, "--port", std::to_string(port)},
                                 {.output_file = (dir_ / "fake.out").string()});
  ASSERT_TRUE(wait_for("fake.out", listening)) << output("fake.out");
  {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    std::filesystem::create_directories(store_dir());
    auto db = tvl_db::Database::open(store_dir().string(), options);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    auto set = (*db)->update_config([&](tvl_models::Config& c) {
      c.cloud_api_base = base;
      c.cloud_token.reset();
    });
    ASSERT_TRUE(set.has_value()) << set.error().text();
  }

  const auto started = std::chrono::steady_clock::now();
  auto program = start("program.out", {"LANG=C.UTF-8"});
  // The main page has started once it reports the back end ready.
  ASSERT_TRUE(wait_for("program.out", "[orvane-log] [Setup] Backend ready (attempt"))
      << output("program.out");
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  ::Window main = 0;
  ASSERT_TRUE(eventually(
      [&] {
        main = tvl_x11_test::find_window(dpy, "Tavrel");
        return main != 0 && tvl_x11_test::viewable(dpy, main);
      },
      60s));
  const ::Window settings = tvl_x11_test::open_settings_window(dpy, user_, main);
  ASSERT_NE(settings, 0u) << output("program.out");
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, settings, &attrs));
  const int page_x = tvl_x11_test::kSettingsNavigationWidth;
  const auto before =
      tvl_x11_test::settled(dpy, settings, page_x, 0, attrs.width - page_x, attrs.height);

  // The Account page, found through the settings search as a person finds
  // it, and opened from the one entry the search leaves. The person looks
  // for the field to take the click (its focus ring) before typing: keys
  // sent sooner reach the page, not the field.
  const auto field = tvl_x11_test::window_pixels(dpy, settings, 0, 0, page_x - 1, 60);
  tvl_x11_test::click_at(dpy, user_, settings, tvl_x11_test::kSettingsSearchX,
                         tvl_x11_test::kSettingsSearchY);
  EXPECT_NE(tvl_x11_test::settled(dpy, settings, 0, 0, page_x - 1, 60, field), field)
      << "the search field never took the click";
  type("account and sync");
  user_.tap(XK_Tab);
  user_.tap(XK_Return);
  EXPECT_NE(
      tvl_x11_test::settled(dpy, settings, page_x, 0, attrs.width - page_x, attrs.height, before),
      before)
      << "the Account page never showed";
  EXPECT_TRUE(
      tvl_x11_test::save_screenshot(dpy, settings, TVL_ARTIFACT_DIR "/cloud-idle-account.png"));

  // Ten seconds of the program's life, then it quits.
  std::this_thread::sleep_for(std::max(std::chrono::steady_clock::duration::zero(),
                                       10s - (std::chrono::steady_clock::now() - started)));
  XCloseDisplay(dpy);
  stop(*program, "program.out");

  // The stand-in logs what it is asked: one request of the test's own shows
  // that the log was kept all along.
  httplib::Client probe(base);
  const auto answer = probe.Get("/health");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(wait_for("fake.out", "GET /health\n")) << output("fake.out");
  fake.signal(SIGTERM);
  EXPECT_EQ(fake.wait_for(30s), 0);
  EXPECT_EQ(output("fake.out"), listening + "GET /health\n")
      << "the service was asked more than the test's own";
}

}  // namespace
