// The real program on a display with two RandR monitors: it reads the
// display's screens and, with the start-up switch for the capture window
// on, lists the two monitors ahead of the first capture; with it off it
// lists nothing at start-up. Its capture background route answers the
// overlay's warm-up over loopback, to the application's page alone.
#include "support/x11_test_support.h"

#include <regex>
#include <string>

#include "support/monitors.h"
#include "support/program_fixture.h"
#include "tvl_db/database.h"
#include "tvl_testing/child_process.h"

namespace {

class CaptureProgram : public tvl_x11_test::ProgramTest {};

TEST_F(CaptureProgram, ReadsTheDisplaysMonitorsAndPreheatsThemOnlyWhenTheSwitchIsOn) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  for (const bool preheat : {true, false}) {
    SCOPED_TRACE(preheat ? "preheat on" : "preheat off");
    {
      tvl_db::OpenOptions options;
      options.credentials.use_keyring = false;
      std::filesystem::create_directories(store_dir());
      auto db = tvl_db::Database::open(store_dir().string(), options);
      ASSERT_TRUE(db.has_value()) << db.error().text();
      ASSERT_TRUE((*db)->update_config([&](tvl_models::Config& c) { c.startup_config.preheat_capture_window = preheat; })
                      .has_value());
    }
    const std::string out = preheat ? "on.out" : "off.out";
    auto program = start(out, {"LANG=C.UTF-8"});
    ASSERT_TRUE(wait_for(out, "[Capture] using the X11 screens")) << output(out);
    ASSERT_TRUE(wait_for(out, "[Setup] Backend ready flag set to true")) << output(out);
    if (preheat) {
      EXPECT_TRUE(wait_for(out, "[pixgrab] Monitor cache preheated: 2 monitors")) << output(out);
    }
    stop(*program, out);
    EXPECT_EQ(count(out, "[pixgrab] Preheating monitor cache..."), preheat ? 1u : 0u);
    EXPECT_EQ(count(out, "X11 screens unavailable"), 0u);
  }
}

// curl's status for a GET of the warm-up token sent with `origin`.
std::string warm_up_status(const std::filesystem::path& dir, const std::string& port, const std::string& origin) {
  const auto out = dir / "curl.out";
  tvl_testing::ChildProcess curl({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Origin: " + origin,
                                  "http://127.0.0.1:" + port + "/capture-background/0"},
                                 {.output_file = out.string()});
  EXPECT_EQ(curl.wait_for(std::chrono::seconds(30)), 0);
  return tvl_testing::read_file(out);
}

TEST_F(CaptureProgram, TheBackgroundRouteAnswersTheOverlaysWarmUp) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  auto program = start("route.out", {"LANG=C.UTF-8"});
  ASSERT_TRUE(wait_for("route.out", "[Capture] bg http listening on http://127.0.0.1:")) << output("route.out");
  std::smatch found;
  const std::string log = output("route.out");
  ASSERT_TRUE(std::regex_search(log, found, std::regex(R"(bg http listening on http://127\.0\.0\.1:(\d+))")));
  const std::string port = found[1];
  EXPECT_NE(port, "0");
  EXPECT_EQ(warm_up_status(dir_.path(), port, "app://localhost"), "204");
  EXPECT_EQ(warm_up_status(dir_.path(), port, "https://example.com"), "403");
  stop(*program, "route.out");
}

}  // namespace
