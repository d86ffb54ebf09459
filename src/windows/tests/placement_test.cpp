// Where windows go: centred on the display under the pointer, kept inside
// that display's work area, and the bottom-up conversion of a frame's top.
#include "tavrel_lib/windows/placement.h"

#include <gtest/gtest.h>

#include <limits>

#include "shell/app.h"
#include "shell/headless_window.h"

namespace tavrel_lib::windows {
namespace {

DisplayBounds display(double x, double y, double w, double h) {
  return {{x, y, w, h}, {x, y, w, h}};
}

TEST(Placement, CentresOnTheDisplayAndKeepsTheWindowInItsWorkArea) {
  struct Case {
    const char* name;
    std::optional<DisplayBounds> on;
    double width;
    double height;
    Position expected;
  };
  // A display with a 30-point panel along its top and a 70-point dock at
  // its bottom.
  const DisplayBounds panelled{{0, 0, 1920, 1080}, {0, 30, 1920, 980}};
  const Case cases[] = {
      {"fits: centred exactly", display(1440, 0, 1920, 1080), 400, 600, {2200, 240}},
      {"wider than the display: left edge", display(0, 0, 1440, 900), 2000, 400, {0, 250}},
      {"taller than the display: top edge", display(0, 0, 1440, 900), 400, 1000, {520, 0}},
      {"display left of the primary", display(-1280, 0, 1280, 1024), 400, 600, {-840, 212}},
      {"no display at all", std::nullopt, 400, 600, {100, 100}},
      {"centred window reaching into the dock moves up", panelled, 400, 1000, {760, 30}},
      {"centre above the work area moves down",
       DisplayBounds{{0, 0, 1920, 1080}, {0, 300, 1920, 780}},
       400,
       600,
       {760, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centered_position(c.on, c.width, c.height), c.expected);
  }
}

TEST(Placement, APointIsKeptOnTheScreenOfTheNearestDisplay) {
  const std::vector<DisplayBounds> two{display(0, 0, 1920, 1080),
                                       {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}}};
  struct Case {
    const char* name;
    Position at;
    Position expected;
  };
  const Case cases[] = {
      {"inside: unchanged", {100, 100}, {100, 100}},
      {"past the right edge of the second", {3800, 100}, {3440, 100}},
      {"below the second's work area", {2000, 1000}, {2000, 440}},
      {"left of everything", {-500, 50}, {0, 50}},
      {"above everything", {2500, -300}, {2500, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_on_screen(c.at, 400, 600, two), c.expected);
  }
  EXPECT_EQ(keep_on_screen({-500, 50}, 400, 600, {}), (Position{-500, 50}))
      << "no displays: nothing to keep to";
}

TEST(Placement, TheDisplayUnderThePointerElseThePrimary) {
  const std::vector<shell::MonitorInfo> monitors{
      {"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, false},
      {"right", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2160}, 2.0, true},
  };
  struct Case {
    const char* name;
    Position pointer;  // device pixels
    Rect expected;     // points
  };
  const Case cases[] = {
      {"on the left one", {10, 10}, {0, 0, 1920, 1080}},
      {"on the right one, in points", {2000, 100}, {960, 0, 1920, 1080}},
      {"on none: the primary", {-50, 5000}, {960, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = display_at(c.pointer, monitors);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bounds, c.expected);
  }
  EXPECT_EQ(display_at({0, 0}, {}), std::nullopt);
  auto no_primary = monitors;
  no_primary[1].primary = false;
  EXPECT_EQ(display_at({-50, -50}, no_primary)->bounds, (Rect{0, 0, 1920, 1080}))
      << "no primary: the first";
}

TEST(Placement, BottomUpFrameTopPutsTheContentTopWhereAsked) {
  struct Case {
    double screen_height, y, frame_height, content_height, expected;
  };
  const Case cases[] = {
      {900, 100, 628, 600, 828},  // a title bar of 28 above the content
      {900, 100, 600, 600, 800},  // no title bar
      {900, 0, 600, 600, 900},
      {1080, -200, 400, 400, 1280},  // a display above the reference one
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(bottom_up_frame_top(c.screen_height, c.y, c.frame_height, c.content_height),
                     c.expected);
  }
}

TEST(Placement, SetWindowPositionKeepsTheWindowOnScreenAndShowsOnlyWhenAsked) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  auto window = *app.create_window({.label = "clipboard", .width = 400, .height = 600});
  // The headless desktop is one 1920 by 1080 display.
  set_window_position(app, window, false, 1800, 900);
  EXPECT_EQ(window->geometry().x, 1520);
  EXPECT_EQ(window->geometry().y, 480);
  EXPECT_FALSE(window->is_visible());
  set_window_position(app, window, true, std::numeric_limits<double>::quiet_NaN(), 10);
  EXPECT_EQ(window->geometry().x, 0) << "a coordinate that is not a number is taken as 0";
  EXPECT_TRUE(window->is_visible());
  place_window_centered_on_current_monitor(app, window, false, 400, 600);
  EXPECT_EQ(window->geometry().x, 760);
  EXPECT_EQ(window->geometry().y, 240);
}

}  // namespace
}  // namespace tavrel_lib::windows
