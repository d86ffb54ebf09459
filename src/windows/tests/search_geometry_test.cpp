// The search window's sizes and places from the display and the requested
// values, and the blur race decided on instants the test chooses.
#include "tavrel_lib/windows/search_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrel_lib::windows::search {
namespace {

using namespace std::chrono_literals;
using windows::Position;
using windows::Rect;

TEST(SearchGeometry, HeightAndWidthStayInTheirRanges) {
  const std::pair<double, double> heights[] = {{50, 160}, {100, 160}, {480.3, 480.3}, {900, 900}, {2000, 900}};
  for (const auto& [asked, got] : heights) EXPECT_EQ(clamp_height(asked), got) << asked;
  const std::pair<double, double> widths[] = {{300, 560}, {720, 720}, {5000, 1200}, {2000, 1200}};
  for (const auto& [asked, got] : widths) EXPECT_EQ(clamp_width(asked), got) << asked;
  EXPECT_EQ(default_width(std::nullopt), 720);
  EXPECT_EQ(default_width(std::numeric_limits<double>::quiet_NaN()), 720);
  EXPECT_EQ(default_width(std::numeric_limits<double>::infinity()), 720);
  EXPECT_EQ(default_width(300.0), 560);
  EXPECT_EQ(default_width(5000.0), 1200);
}

TEST(SearchGeometry, ThePluginViewIsLaidOverTheWindowOrParked) {
  struct Case {
    double width, height;
    bool plugin_mode;
    Rect expected;
  };
  const Case cases[] = {
      {720, 600, true, {8, 72, 704, 520}},
      {720, 600, false, {0, 2000, 720, 1}},
      {720, 60, true, {8, 59, 704, 1}},
      {300, 30, true, {8, 40, 284, 1}},
      {10, 160, true, {8, 72, 1, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " plug-in " << c.plugin_mode);
    EXPECT_EQ(plugin_webview_target(c.width, c.height, c.plugin_mode), c.expected);
  }
}

TEST(SearchGeometry, AGrowingWindowKeepsItsBottomOnScreen) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double top, height;
    std::optional<double> moved_to;
  };
  // A work area from 25, 875 high: the bottom limit is 888.
  const Case cases[] = {
      {600, 400, 488}, {600, 900, 25}, {300, 400, std::nullopt}, {488, 400, std::nullopt},
      {kNaN, 400, std::nullopt}, {600, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << " + " << c.height);
    EXPECT_EQ(keep_bottom_on_screen(c.top, c.height, 25, 875), c.moved_to);
  }
  EXPECT_EQ(keep_bottom_on_screen(600, 400, 25, 0), std::nullopt);
}

TEST(SearchGeometry, TheWindowOpensCentredAcrossAt28PercentDown) {
  const Rect display{0, 0, 1440, 900};
  struct Case {
    double width, height;
    Position expected;
  };
  const Case cases[] = {
      {720, 400, {360, 252}}, {720, 800, {360, 100}}, {720, 1000, {360, 0}}, {720, 100, {360, 252}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(search_window_position(display, c.width, c.height), c.expected);
  }
  EXPECT_EQ(search_window_position({1440, 100, 1920, 1000}, 1200, 400), (Position{1800, 380}));
}

TEST(SearchBlurRace, GraceAfterAShowAndAHideThatOnlyTheLatestLossMayCarryOut) {
  const SearchBlur::TimePoint t0{std::chrono::hours(5)};
  struct Case {
    const char* name;
    // Steps at offsets from the show: 'b' a loss of focus, 'f' a gain.
    std::vector<std::pair<std::chrono::milliseconds, char>> steps;
    // Hides that run, at an offset, with the generation of the n-th loss.
    std::vector<std::pair<std::chrono::milliseconds, int>> checks;
    std::vector<bool> hides;
  };
  const std::vector<Case> cases{
      {"a loss 100 ms after the show", {{100ms, 'b'}}, {}, {}},
      {"a loss 300 ms after the show hides 180 ms later", {{300ms, 'b'}}, {{479ms, 0}, {480ms, 0}}, {false, true}},
      {"the focus back 100 ms after the loss", {{300ms, 'b'}, {400ms, 'f'}}, {{480ms, 0}}, {false}},
      {"two losses 50 ms apart", {{300ms, 'b'}, {350ms, 'b'}}, {{480ms, 0}, {529ms, 1}, {530ms, 1}},
       {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchBlur blur;
    blur.shown(t0);
    std::vector<std::uint64_t> generations;
    std::size_t losses = 0;
    for (const auto& [at, what] : c.steps) {
      if (what == 'f') {
        blur.focused();
        continue;
      }
      ++losses;
      if (auto g = blur.blurred(t0 + at)) generations.push_back(*g);
    }
    if (c.checks.empty()) {
      EXPECT_TRUE(generations.empty()) << "ignored within the grace";
      continue;
    }
    ASSERT_EQ(generations.size(), losses);
    std::vector<bool> hides;
    for (const auto& [at, n] : c.checks) hides.push_back(blur.hide_due(generations[static_cast<std::size_t>(n)], t0 + at));
    EXPECT_EQ(hides, c.hides);
  }
}

}  // namespace
}  // namespace tavrel_lib::windows::search
