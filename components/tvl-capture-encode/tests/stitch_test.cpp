#include "tvl_capture_encode/stitch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "frames.h"
#include "tvl_testing/log_capture.h"

namespace {

namespace scroll = tvl_capture_encode::scroll;
using tvl_capture_encode::RgbaImage;
using tvl_capture_encode::RgbaView;
using tvl_capture_encode::align::AlignResult;

// A frame whose every row tells which frame and which row it is: red the
// frame, green and blue the row.
RgbaImage numbered(std::uint32_t width, std::uint32_t height, std::uint8_t frame) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = frame;
      p[1] = static_cast<std::uint8_t>(y >> 8);
      p[2] = static_cast<std::uint8_t>(y & 255);
      p[3] = 255;
    }
  }
  return image;
}

AlignResult verified(double disp, std::uint32_t skip = 0, std::uint32_t tail = 0) {
  return {disp, 0.9, 1.0, 100.0, 5000, skip, tail};
}

const std::uint8_t* at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.pixels[(std::size_t{y} * image.width + x) * 4];
}

int row_of(const RgbaImage& image, std::uint32_t y) { return at(image, 3, y)[1] * 256 + at(image, 3, y)[2]; }

TEST(Stitch, FramesLandAtTheirRunningShiftWithTheirFraction) {
  const std::vector<RgbaImage> images = {numbered(800, 600, 0), numbered(800, 600, 1), numbered(800, 600, 2)};
  const std::vector<RgbaView> frames = {images[0].view(), images[1].view(), images[2].view()};
  const std::vector<AlignResult> overlaps = {verified(200.4), verified(199.8)};
  const RgbaImage canvas = scroll::stitch_frames_with_overlaps(frames, overlaps, false);
  EXPECT_EQ(canvas.width, 800u);
  EXPECT_EQ(canvas.height, 1000u);  // 400 + 600
  EXPECT_EQ(at(canvas, 10, 599)[0], 0);
  EXPECT_EQ(row_of(canvas, 599), 599);
  // Frame 1 at 200 with 0.4 over: canvas line 600 is its line 400 − 0.4,
  // 0.6 of line 400 and 0.4 of 399 (the blue channel counts rows).
  EXPECT_EQ(at(canvas, 10, 600)[0], 1);
  EXPECT_EQ(at(canvas, 10, 600)[2], std::lround(0.6 * (400 & 255) + 0.4 * (399 & 255)));
  EXPECT_EQ(at(canvas, 10, 799)[0], 1);
  // Frame 2 at round(400.2) = 400 with 0.2: from canvas line 800.
  EXPECT_EQ(at(canvas, 10, 800)[0], 2);
  EXPECT_EQ(at(canvas, 10, 999)[2], std::lround(0.8 * (599 & 255) + 0.2 * (598 & 255)));
}

TEST(Stitch, StaticBandsAreNeverCopied) {
  const std::vector<RgbaImage> images = {numbered(100, 600, 0), numbered(100, 600, 1)};
  const std::vector<RgbaView> frames = {images[0].view(), images[1].view()};
  const RgbaImage canvas = scroll::stitch_frames_with_overlaps(frames, std::vector{verified(300, 60, 40)}, false);
  EXPECT_EQ(canvas.height, 300u + 560u);
  EXPECT_EQ(at(canvas, 5, 859)[0], 1);
  EXPECT_EQ(row_of(canvas, 859), 559);  // the last frame's line 559 ends it
  EXPECT_EQ(row_of(canvas, 599), 599);  // frame 0 to its end, then frame 1 from its line 300
  EXPECT_EQ(row_of(canvas, 600), 300);
}

TEST(Stitch, TheFirstUntrustedPairEndsThePicture) {
  std::vector<RgbaImage> images;
  std::vector<RgbaView> frames;
  for (std::uint8_t i = 0; i < 5; ++i) images.push_back(numbered(50, 300, i));
  for (const auto& image : images) frames.push_back(image.view());
  std::vector<AlignResult> overlaps(4, verified(100));
  overlaps[2].samples = 150;
  overlaps[2].hit = 97.5;
  overlaps[2].mad = 3.25;
  {
    tvl_testing::LogCapture log;
    const RgbaImage canvas = scroll::stitch_frames_with_overlaps(frames, overlaps, false);
    EXPECT_EQ(canvas.height, 500u);  // frames 0, 1 and 2
    EXPECT_EQ(at(canvas, 1, 499)[0], 2);
    EXPECT_TRUE(log.contains("[Capture] scroll stitch stops at pair 2 (hit=97.5% mad=3.25)"));
  }
  overlaps[0].hit = 59.9;
  tvl_testing::LogCapture log;
  EXPECT_EQ(scroll::stitch_frames_with_overlaps(frames, overlaps, false), images[0]);
  EXPECT_TRUE(log.contains("[Capture] scroll stitch stops at pair 0 (hit=59.9% mad=1)"));
  EXPECT_EQ(scroll::stitch_frames_with_overlaps({}, {}, false), (RgbaImage{}));
}

TEST(Stitch, HorizontalStitchingLaysColumnsSideBySide) {
  const RgbaImage page = capture_test::document_page(800, 300, 3);
  const RgbaImage a = capture_test::view_of(page, 0, 500, false);
  const RgbaImage b = capture_test::view_of(page, 250, 500, false);
  const std::vector<RgbaView> frames = {a.view(), b.view()};
  const RgbaImage canvas = scroll::stitch_frames_with_overlaps(frames, std::vector{verified(250)}, true);
  EXPECT_EQ(canvas.width, 750u);
  EXPECT_EQ(canvas.height, 300u);
  EXPECT_EQ(canvas, capture_test::view_of(page, 0, 750, false));
}

// Frame 1 starts after a static head band of 500 lines, so canvas lines
// 600 … 699 are left over; frame 2, whose band is empty, holds them.
TEST(Stitch, UncoveredLinesAreMendedFromAFrameThatHoldsThem) {
  const std::vector<RgbaImage> images = {numbered(40, 600, 0), numbered(40, 600, 1), numbered(40, 600, 2)};
  const std::vector<RgbaView> frames = {images[0].view(), images[1].view(), images[2].view()};
  tvl_testing::LogCapture log;
  const RgbaImage canvas =
      scroll::stitch_frames_with_overlaps(frames, std::vector{verified(200, 500), verified(10)}, false);
  ASSERT_EQ(canvas.height, 810u);
  for (std::uint32_t y = 600; y < 700; ++y) {
    ASSERT_EQ(at(canvas, 0, y)[0], 2) << y;
    ASSERT_EQ(row_of(canvas, y), static_cast<int>(y) - 210) << y;
  }
  EXPECT_EQ(at(canvas, 0, 700)[0], 1);
  EXPECT_TRUE(log.contains("[Capture] scroll stitch filled 100 uncovered row(s) from earlier frames"));
}

TEST(Stitch, BlankRowsTakeTheNearestRowAbove) {
  RgbaImage canvas = numbered(4, 10, 7);
  const auto clear = [&](std::uint32_t y) { std::fill_n(canvas.pixels.begin() + y * 16, 16, 0); };
  for (std::uint32_t y : {0u, 1u, 5u, 6u, 9u}) clear(y);
  tvl_testing::LogCapture log;
  EXPECT_EQ(scroll::fill_blank_rows(canvas), 5u);
  const std::vector<int> rows = {2, 2, 2, 3, 4, 4, 4, 7, 8, 8};
  for (std::uint32_t y = 0; y < 10; ++y) EXPECT_EQ(row_of(canvas, y), rows[y]) << y;
  EXPECT_TRUE(log.contains("[Capture] scroll stitch filled 5 blank row(s)"));
  RgbaImage empty{4, 3, std::vector<std::uint8_t>(48, 0)};
  EXPECT_EQ(scroll::fill_blank_rows(empty), 0u);
}

TEST(Stitch, CopyLinesSubpixelBoundsAndRounding) {
  const RgbaImage frame = numbered(3, 8, 1);
  RgbaImage canvas{3, 8, std::vector<std::uint8_t>(96, 0)};
  scroll::copy_lines_subpixel(canvas, frame.view(), 4, 4, 0, true, 0.0f);
  scroll::copy_lines_subpixel(canvas, frame.view(), 2, 9, 0, true, 0.0f);  // past the frame
  EXPECT_EQ(canvas.pixels, std::vector<std::uint8_t>(96, 0));
  scroll::copy_lines_subpixel(canvas, frame.view(), 0, 8, -2, true, 0.5f);  // half a line, two lines up
  EXPECT_EQ(at(canvas, 0, 0)[2], 2);                                        // round(1.5) = 2, half away from zero
  EXPECT_EQ(at(canvas, 0, 5)[2], 7);                                        // round(6.5) = 7
  EXPECT_EQ(at(canvas, 0, 6)[3], 0);                                        // lines 8 and 9 are off the frame
}

// The whole path: pairs aligned, then stitched, give back the page.
TEST(Stitch, AlignedScrollsStitchBackIntoThePage) {
  const RgbaImage page = capture_test::document_page(320, 1100, 43);
  std::vector<RgbaImage> images;
  for (const std::uint32_t offset : {0u, 170u, 355u, 500u}) images.push_back(capture_test::view_of(page, offset, 400));
  std::vector<RgbaView> frames;
  for (const auto& image : images) frames.push_back(image.view());
  const auto overlaps = scroll::align_all_pairs(frames, 0, frames.size() - 1, false);
  ASSERT_EQ(overlaps.size(), 3u);
  const RgbaImage canvas = scroll::stitch_frames_with_overlaps(frames, overlaps, false);
  const RgbaImage expected = capture_test::view_of(page, 0, 900);
  ASSERT_EQ(canvas.width, expected.width);
  ASSERT_EQ(canvas.height, expected.height);
  // The shifts come back a few hundredths off whole lines, which blends the
  // sharpest edges by a few levels.
  int worst = 0;
  for (std::size_t i = 0; i < canvas.pixels.size(); ++i) worst = std::max(worst, std::abs(canvas.pixels[i] - expected.pixels[i]));
  EXPECT_LE(worst, 12);
}

}  // namespace
