// The program signed in to the cloud service's stand-in (served by
// tavrel-cloud-fake on a free port of 127.0.0.1) with a token the service
// no longer takes, as after a sign-out on another device: the start-up
// round runs once and fails, and so does the one round that the main
// window's return after a hide asks for, however many ways the return is
// noticed. A failed round stamps nothing, so no cooldown hides the second.
// The settings window stays open meanwhile, so that closing the main
// window hides it instead of ending the program.
#include "support/x11_test_support.h"
// clang-format off
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include <chrono>
#include <string>

#include "support/program_fixture.h"
#include "support/wm_windows.h"
#include "tvl_db/database.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/xtest_user.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::eventually;
using tvl_x11_test::close_window;
using tvl_x11_test::find_window;
using tvl_x11_test::viewable;

class CloudRoundProgram : public tvl_x11_test::ProgramTest {};

TEST_F(CloudRoundProgram, TheStartAndTheMainWindowsReturnEachRunOneRound) {
  const std::uint16_t port = tvl_testing::free_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  tvl_testing::ChildProcess fake({TAVREL_CLOUD_FAKE_BINARY, "--port", std::to_string(port)},
                                 {.output_file = (dir_ / "fake.out").string()});
  ASSERT_TRUE(wait_for("fake.out", "listening on " + base + "\n")) << output("fake.out");
  {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    std::filesystem::create_directories(store_dir());
    auto db = tvl_db::Database::open(store_dir().string(), options);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    auto set = (*db)->update_config([&](tvl_models::Config& c) {
      c.cloud_api_base = base;
      c.cloud_token = "revoked-token";
    });
    ASSERT_TRUE(set.has_value()) << set.error().text();
  }
  const std::string startup = "[TVLCloud] tvlcloud-startup sync failed: Unauthorized (401)";
  const std::string main_open = "[TVLCloud] tvlcloud-main-open sync failed: Unauthorized (401)";

  auto program = start("program.out");
  ASSERT_TRUE(wait_for("program.out", startup)) << output("program.out");
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // Windows of earlier programs on this display may go while they are looked at.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  ::Window main = 0;
  ASSERT_TRUE(eventually([&] { return (main = find_window(dpy, "Tavrel")) != 0 && viewable(dpy, main); }, 60s));

  // With the settings open, closing the main window only hides it;
  // starting the program again brings it back.
  ASSERT_TRUE(eventually([&] { return tvl_x11_test::has_focus(dpy, main); })) << "the main window never had the keyboard";
  tvl_testing::XTestUser user;
  user.key(XK_Control_L, true);
  user.tap(XK_comma);
  user.key(XK_Control_L, false);
  ASSERT_TRUE(wait_for("program.out", "[Window] Showing settings window")) << output("program.out");
  close_window(dpy, main);
  ASSERT_TRUE(eventually([&] { return !viewable(dpy, main); })) << output("program.out");
  EXPECT_EQ(count("program.out", main_open), 0u);
  auto again = start("again.out");
  EXPECT_EQ(again->wait_for(60s), 0) << output("again.out");
  ASSERT_TRUE(eventually([&] { return viewable(dpy, main); })) << output("program.out");
  ASSERT_TRUE(wait_for("program.out", main_open)) << output("program.out");
  XCloseDisplay(dpy);
  stop(*program, "program.out");

  EXPECT_EQ(count("program.out", "[Window] Main window back after a hide"), 1u);
  EXPECT_EQ(count("program.out", startup), 1u);
  EXPECT_EQ(count("program.out", main_open), 1u) << output("program.out");
  fake.signal(SIGTERM);
  EXPECT_EQ(fake.wait_for(30s), 0);
}

}  // namespace
