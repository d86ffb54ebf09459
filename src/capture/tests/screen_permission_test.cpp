// Whether the screens may be read: the screens port is asked at most once
// in five seconds, a settings page asking on every render, and a desktop
// whose monitors cannot be listed answers no, with the reason in the log.
#include "tavrel_lib/capture/screen_permission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pixgrab/headless_screens.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::capture {
namespace {

TEST(ScreenCapturePermission, ListsTheMonitorsAtMostOnceInFiveSeconds) {
  tvl_testing::LogCapture log;
  pixgrab::HeadlessScreens screens;
  int lists = 0;
  bool fails = false;
  auto now = std::chrono::steady_clock::time_point{};
  scap_wrapper::ScreenCapturePermission permission(
      [&]() -> std::expected<std::vector<pixgrab::Monitor>, std::string> {
        ++lists;
        if (fails) return std::unexpected(std::string("cannot open display"));
        return screens.monitors();
      },
      [&] { return now; });
  EXPECT_TRUE(permission.check());
  fails = true;
  now += std::chrono::seconds(4);
  EXPECT_TRUE(permission.check()) << "still the cached answer";
  EXPECT_EQ(lists, 1);
  now += std::chrono::seconds(1);
  EXPECT_FALSE(permission.check());
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(log.with("[Capture] cannot list the monitors: cannot open display").size(), 1u);
  // A refusal is kept as long as an answer is.
  fails = false;
  now += std::chrono::seconds(4);
  EXPECT_FALSE(permission.check());
  EXPECT_EQ(lists, 2);
}

}  // namespace
}  // namespace tavrel_lib::capture
