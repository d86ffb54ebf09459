#include "tvl_capture_encode/auto_scroll.h"

#include <gtest/gtest.h>

#include "frames.h"
#include "tvl_testing/log_capture.h"

namespace {

namespace scroll = tvl_capture_encode::scroll;
using tvl_capture_encode::align::ScrollBar;
using tvl_models::ScrollbarInfo;
using tvl_models::Region;
using tvl_models::ScrollDirection;

TEST(ScrollBarSnap, BarsAreCutOffTheRegionInPoints) {
  const Region region{100, 50, 800, 600};
  const std::vector<ScrollBar> bar = {{1570, 40, 30, 1100, ScrollDirection::kVertical}};
  const auto snap = scroll::snap_to_scrollbars(region, bar, 2.0);
  EXPECT_EQ(snap.content_region, (Region{100, 50, 785, 600}));
  EXPECT_EQ(snap.scrollbars, (std::vector<ScrollbarInfo>{{885, 70, 15, 550, ScrollDirection::kVertical}}));

  // A cut that would leave under 51 points is skipped; the bar is still told.
  const auto narrow = scroll::snap_to_scrollbars({0, 0, 60, 400}, std::vector<ScrollBar>{{100, 0, 20, 700, ScrollDirection::kVertical}}, 2.0);
  EXPECT_EQ(narrow.content_region, (Region{0, 0, 60, 400}));
  EXPECT_EQ(narrow.scrollbars.size(), 1u);

  // Horizontal bars come off the bottom; a scale under 0.25 counts as 0.25;
  // a region left of the main display starts its bars from 0.
  const auto odd = scroll::snap_to_scrollbars({-1440, 10, 500, 400},
                                              std::vector<ScrollBar>{{5, 90, 100, 4, ScrollDirection::kHorizontal}}, 0.1);
  EXPECT_EQ(odd.content_region, (Region{-1440, 10, 500, 384}));
  EXPECT_EQ(odd.scrollbars, (std::vector<ScrollbarInfo>{{20, 370, 400, 16, ScrollDirection::kHorizontal}}));
}

TEST(ScrollBarSnap, TheFirstFrameIsSearchedAndTheOutcomeLogged) {
  tvl_testing::LogCapture log;
  const auto blank = capture_test::solid(400, 300, 20, 20, 20);
  EXPECT_FALSE(scroll::snap_first_frame({0, 0, 200, 150}, blank.view(), 2.0));
  EXPECT_TRUE(log.contains("[Capture] scroll bars: none on first frame 400x300"));
  auto frame = blank;
  for (std::uint32_t y = 20; y < 270; ++y) {
    for (std::uint32_t x = 384; x < 392; ++x) std::fill_n(frame.pixels.begin() + (y * 400 + x) * 4, 3, 230);
  }
  const auto snap = scroll::snap_first_frame({0, 0, 200, 150}, frame.view(), 2.0);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->content_region, (Region{0, 0, 196, 150}));
  EXPECT_TRUE(log.contains("[Capture] scroll bars snapped n=1 content=(0,0) 196x150 from 200x150"));
}

scroll::AutoScrollSnapshot snapshot() {
  scroll::AutoScrollSnapshot s;
  s.region = {100, 200, 800, 700};
  s.origin_x = 1920;
  s.origin_y = 0;
  s.scale = 2;
  return s;
}

TEST(AutoScrollPrepare, PointsStayInTopLeftCoordinates) {
  auto s = snapshot();
  const auto vertical = scroll::scroll_auto_prepare(s);
  EXPECT_EQ(vertical.click, (scroll::DisplayPoint{2420, 550}));
  // Beside the right edge at the click's height, not flipped against the
  // display's height.
  EXPECT_EQ(vertical.pointer, (scroll::DisplayPoint{2810, 550}));
  s.direction = ScrollDirection::kHorizontal;
  EXPECT_EQ(scroll::scroll_auto_prepare(s).pointer, (scroll::DisplayPoint{2420, 890}));
}

TEST(AutoScrollPrepare, WhatIsFocusedDependsOnTheTarget) {
  struct Case {
    std::string name;
    std::optional<std::string> app;
    std::optional<std::uint32_t> window;
    scroll::FocusBy focus;
    bool has_target;
  };
  const std::vector<Case> cases = {
      {"named", "Notes", std::nullopt, scroll::FocusBy::kAppName, true},
      {"named_with_window", "Notes", 77, scroll::FocusBy::kAppName, true},
      {"window_only", std::nullopt, 77, scroll::FocusBy::kNothing, true},
      {"empty_name_with_window", "", 77, scroll::FocusBy::kNothing, true},
      {"nothing", std::nullopt, std::nullopt, scroll::FocusBy::kAppAtPoint, false},
      {"empty_name_window_0", "", 0, scroll::FocusBy::kAppAtPoint, false},
  };
  for (const auto& c : cases) {
    auto s = snapshot();
    s.region = {-501, 10, 101, 33};
    s.origin_x = 0;
    s.target_app_name = c.app;
    s.target_window_id = c.window;
    const auto plan = scroll::scroll_auto_prepare(s);
    EXPECT_EQ(plan.focus, c.focus) << c.name;
    EXPECT_EQ(plan.has_target, c.has_target) << c.name;
    if (c.focus == scroll::FocusBy::kAppName) {
      EXPECT_EQ(plan.app_name, "Notes");
    }
    if (c.focus == scroll::FocusBy::kAppAtPoint) {
      EXPECT_EQ(plan.focus_x, -450) << c.name;  // -450.5 truncated toward zero
      EXPECT_EQ(plan.focus_y, 26) << c.name;
    }
  }
}

TEST(AutoScrollPrepare, TheOutcomeIsLoggedAndAFailedFocusWarned) {
  auto s = snapshot();
  s.target_window_id = 9;
  const auto plan = scroll::scroll_auto_prepare(s);
  tvl_testing::LogCapture log;
  scroll::log_prepare(s, plan, false);
  EXPECT_TRUE(log.contains("[Capture] scroll auto prepare focused=false has_target=true app=none win_id=9 "
                           "region=(100,200) 800x700 scale=2 click_display=(2420,550) bar_display=(2810,550)"));
  EXPECT_TRUE(log.contains(
      "[Capture] scroll: could not focus target (has_target=true), scroll may go to current focus"));
  log.clear();
  scroll::log_prepare(s, plan, true);
  EXPECT_FALSE(log.contains("could not focus"));
}

TEST(AutoScrollStep, WheelBursts) {
  EXPECT_EQ(scroll::wheel_burst(490), std::vector<std::int32_t>(20, -6));
  std::vector<std::int32_t> fifty(8, -6);
  fifty.push_back(-2);
  EXPECT_EQ(scroll::wheel_burst(-50), fifty);
  EXPECT_EQ(scroll::wheel_burst(3), std::vector<std::int32_t>{-6});
  EXPECT_EQ(scroll::wheel_burst(7), (std::vector<std::int32_t>{-6, -1}));
  EXPECT_EQ(scroll::wheel_burst(-2147483647 - 1), std::vector<std::int32_t>(20, -6));

  tvl_testing::LogCapture log;
  auto s = snapshot();
  s.scroll_amount = 0;  // 70 % of the 700-point height
  const auto step = scroll::scroll_auto_step(s);
  EXPECT_EQ(step.amount, 490);
  EXPECT_EQ(step.deltas, std::vector<std::int32_t>(20, -6));
  EXPECT_TRUE(step.vertical);
  EXPECT_TRUE(log.contains("[Capture] scroll auto step dir=Vertical amount=490 native=false delay=400 max=80"));
  s.direction = ScrollDirection::kHorizontal;
  s.region.width = 5;
  const auto small = scroll::scroll_auto_step(s);
  EXPECT_EQ(small.amount, 6);
  EXPECT_FALSE(small.vertical);
  s.scroll_amount = 50;
  EXPECT_EQ(scroll::scroll_auto_step(s).deltas.size(), 9u);
}

}  // namespace
