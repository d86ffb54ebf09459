// The real program on a display with two RandR monitors: it reads the
// display's screens and, with the start-up switch for the capture window
// on, lists the two monitors ahead of the first capture; with it off it
// lists nothing at start-up.
#include "support/x11_test_support.h"

#include <string>

#include "support/monitors.h"
#include "support/program_fixture.h"
#include "tvl_db/database.h"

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

}  // namespace
