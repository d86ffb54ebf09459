#include "tvl_capture_encode/scrollbars.h"

#include <gtest/gtest.h>

#include "border_follow.h"
#include "frames.h"

namespace {

namespace align = tvl_capture_encode::align;
using align::ScrollBar;
using tvl_capture_encode::RgbaImage;
using tvl_models::ScrollDirection;

void rect(RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  for (std::uint32_t row = y; row < y + h; ++row) {
    for (std::uint32_t col = x; col < x + w; ++col) {
      std::uint8_t* p = &image.pixels[(std::size_t{row} * image.width + col) * 4];
      p[0] = p[1] = p[2] = v;
    }
  }
}

TEST(BorderFollowing, OuterAndHoleBordersInScanOrder) {
  // A 5 × 4 block with a 1 × 2 hole in it, and a single pixel apart.
  const std::uint32_t w = 9, h = 6;
  std::vector<std::uint8_t> pixels(w * h, 0);
  for (std::uint32_t y = 1; y < 5; ++y) {
    for (std::uint32_t x = 1; x < 6; ++x) pixels[y * w + x] = 1;
  }
  pixels[2 * w + 3] = pixels[3 * w + 3] = 0;
  pixels[1 * w + 8] = 1;
  const auto borders = tvl_capture_encode::detail::follow_borders(pixels, w, h);
  ASSERT_EQ(borders.size(), 3u);
  // The block's outer border: its 14 edge pixels, from the top left.
  EXPECT_EQ(borders[0].front(), (tvl_capture_encode::detail::BorderPoint{1, 1}));
  EXPECT_EQ(borders[0].size(), 14u);
  for (const auto& p : borders[0]) EXPECT_TRUE(p.x == 1 || p.x == 5 || p.y == 1 || p.y == 4) << p.x << "," << p.y;
  // The lone pixel, met next on the first row.
  EXPECT_EQ(borders[1], (std::vector<tvl_capture_encode::detail::BorderPoint>{{8, 1}}));
  // The hole's border: the block's pixels around it.
  for (const auto& p : borders[2]) {
    EXPECT_TRUE(p.x >= 2 && p.x <= 4 && p.y >= 1 && p.y <= 4) << p.x << "," << p.y;
    EXPECT_NE(pixels[p.y * w + p.x], 0);
  }
}

// A light thumb on a dark page, 18 pixels wide at 2,880 × 1,800: examined
// at 480 × 300 (a sixth), where its border spans x = 470 … 472, and scaled
// back.
TEST(ScrollBars, AreFoundOnAReducedFrameAndScaledBack) {
  RgbaImage frame = capture_test::solid(2880, 1800, 30, 30, 30);
  rect(frame, 2820, 240, 18, 1440, 220);
  const auto bars = align::detect_scrollbars(frame.view());
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0], (ScrollBar{2820, 240, 12, 1434, ScrollDirection::kVertical}));

  // 400 × 300 is examined as it is.
  RgbaImage small = capture_test::solid(400, 300, 30, 30, 30);
  rect(small, 390, 20, 4, 200, 220);
  EXPECT_EQ(align::detect_scrollbars(small.view()), (std::vector<ScrollBar>{{390, 20, 3, 199, ScrollDirection::kVertical}}));
}

TEST(ScrollBars, DarkThumbsShowAsHolesAndLightOnesAsShapes) {
  RgbaImage light_page = capture_test::solid(400, 300, 240, 240, 240);
  rect(light_page, 380, 40, 8, 150, 60);  // a hole in the light page
  rect(light_page, 40, 285, 250, 6, 60);  // a horizontal one at the bottom
  const auto bars = align::detect_scrollbars(light_page.view());
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].direction, ScrollDirection::kHorizontal);
  EXPECT_EQ(bars[1].direction, ScrollDirection::kVertical);
  EXPECT_EQ(bars[1].x, 379u);  // the page's pixels around the hole
  EXPECT_EQ(bars[1].width, 9u);

  RgbaImage dark_page = capture_test::solid(400, 300, 20, 20, 20);
  rect(dark_page, 380, 40, 8, 150, 230);
  const auto light = align::detect_scrollbars(dark_page.view());
  ASSERT_EQ(light.size(), 1u);
  EXPECT_EQ(light[0], (ScrollBar{380, 40, 7, 149, ScrollDirection::kVertical}));
}

TEST(ScrollBars, ShapesOutOfPlaceOrSizeAreDropped) {
  struct Case {
    std::string name;
    std::uint32_t x, y, w, h;
  };
  const std::vector<Case> cases = {
      {"tall_in_the_left_three_quarters", 100, 40, 8, 150},  // not taken for a horizontal bar either
      {"too_square", 360, 40, 11, 46},                       // 10 × 45 between its extreme points
      {"side_panel", 300, 0, 100, 300},                      // a quarter of the frame
      {"tiny", 390, 100, 3, 30},                             // under 0.3 %
      {"wide_but_high_up", 40, 100, 250, 6},
  };
  for (const auto& c : cases) {
    RgbaImage frame = capture_test::solid(400, 300, 20, 20, 20);
    rect(frame, c.x, c.y, c.w, c.h, 230);
    EXPECT_TRUE(align::detect_scrollbars(frame.view()).empty()) << c.name;
  }
  EXPECT_TRUE(align::detect_scrollbars({0, 0, {}}).empty());
}

TEST(ScrollBars, OverlapsKeepTheLargerAndSeparateBarsAreKeptBoth) {
  // A light groove with a dark thumb in it: the groove's outer border and
  // the hole around the thumb overlap almost wholly.
  RgbaImage nested = capture_test::solid(400, 300, 20, 20, 20);
  rect(nested, 380, 20, 12, 260, 230);
  rect(nested, 383, 60, 6, 200, 40);
  const auto one = align::detect_scrollbars(nested.view());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (ScrollBar{380, 20, 11, 259, ScrollDirection::kVertical}));

  RgbaImage two = capture_test::solid(400, 300, 20, 20, 20);
  rect(two, 320, 20, 8, 250, 230);
  rect(two, 385, 20, 8, 120, 230);
  const auto both = align::detect_scrollbars(two.view());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].x, 320u);  // the larger first
  EXPECT_EQ(both[1].x, 385u);
}

}  // namespace
