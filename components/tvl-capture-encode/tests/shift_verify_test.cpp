#include "shift_verify.h"

#include <gtest/gtest.h>

#include <limits>

#include "frames.h"
#include "lines_of.h"

namespace {
// A namespace of its own keeps the directive below out of the files the
// test build compiles after this one.
namespace shift_verify_tests {

using namespace tvl_capture_encode::detail;
using tvl_capture_encode::RgbaImage;
using capture_test::lines_of;

// Rows of alternating dark and light: an edge on every row.
RgbaImage stripes(std::uint32_t width, std::uint32_t height, std::uint32_t first_edge = 0,
                  std::uint32_t last_edge = ~0u) {
  RgbaImage image = capture_test::solid(width, height, 200, 200, 200);
  for (std::uint32_t y = first_edge; y < height && y <= last_edge; y += 2) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = p[1] = p[2] = 40;
    }
  }
  return image;
}

TEST(SampleAlongAxis, WholeLinesAreNotBlendedAndFractionsAre) {
  const RgbaImage image = stripes(4, 10);
  const Lines l = lines_of(image);
  EXPECT_EQ(sample_along_axis(l, 1, 2.0), (std::array<float, 3>{40, 40, 40}));
  EXPECT_EQ(sample_along_axis(l, 1, 3.0), (std::array<float, 3>{200, 200, 200}));
  EXPECT_EQ(sample_along_axis(l, 1, 2.25), (std::array<float, 3>{80, 80, 80}));
  EXPECT_EQ(sample_along_axis(l, 1, 50.0), (std::array<float, 3>{200, 200, 200}));  // past the end: the last line
}

TEST(VerifyShift, OnlyEdgesCountAndShiftsOutsideTheFrameGiveNothing) {
  const RgbaImage blank = capture_test::solid(200, 100, 250, 250, 250);
  const Verification none = verify_shift(lines_of(blank), lines_of(blank), 0, 100, 3);
  EXPECT_EQ(std::tie(none.hit, none.mad, none.samples), std::make_tuple(0.0, 255.0, std::uint64_t{0}));

  const RgbaImage striped = stripes(200, 100);
  const Verification out = verify_shift(lines_of(striped), lines_of(striped), 1, 100, 150);
  EXPECT_EQ(out.samples, 0u);
  EXPECT_EQ(shift_mad(lines_of(striped), lines_of(striped), 1, 100, -150), std::numeric_limits<double>::max());

  // Start 0 is start 1: line 0 has no line before it to make an edge with.
  const Verification from0 = verify_shift(lines_of(striped), lines_of(striped), 0, 50, 2);
  const Verification from1 = verify_shift(lines_of(striped), lines_of(striped), 1, 50, 2);
  EXPECT_EQ(from0.samples, from1.samples);
  EXPECT_EQ(from1.samples, 49u * 200);  // every row an edge, every column (breadth under 320)
  EXPECT_EQ(from1.hit, 100.0);
  EXPECT_EQ(from1.mad, 0.0);
  const Verification wrong = verify_shift(lines_of(striped), lines_of(striped), 1, 50, 1);
  EXPECT_EQ(wrong.hit, 0.0);
}

TEST(RefineShift, NeverMovesBelowThreeLines) {
  const RgbaImage page = capture_test::document_page(160, 700, 5);
  const RgbaImage a = capture_test::view_of(page, 0, 600);
  const Lines l = lines_of(a);
  EXPECT_EQ(refine_shift(l, l, 0, 600, 0).shift, 0.0);
  const double moved = refine_shift(l, l, 0, 600, 2).shift;
  EXPECT_TRUE(moved == 2 || moved >= 3) << moved;
}

TEST(RefineShift, FindsTheTenthOfALine) {
  const RgbaImage page = capture_test::document_page(320, 900, 9);
  const RgbaImage a = capture_test::view_of(page, 0, 600);
  const RgbaImage b = capture_test::view_of(page, 120.3, 600);
  const Refined r = refine_shift(lines_of(a), lines_of(b), 0, 600, 119);
  EXPECT_NEAR(r.shift, 120.3, 0.11);
  EXPECT_EQ(r.verification.hit, 100.0);
  EXPECT_GT(r.verification.samples, 200u);
}

// An overlap of 1,000 lines from line 10 is refined and verified on lines
// 310 … 709 only: edges outside them are not counted.
TEST(RefineShift, LongOverlapsUseTheFourHundredLinesInTheirMiddle) {
  const RgbaImage inside = stripes(160, 1100, 310, 709);  // edges on lines 310 … 710
  const RgbaImage wider = stripes(160, 1100, 250, 769);
  const Refined r = refine_shift(lines_of(inside), lines_of(inside), 10, 1000, 0);
  const Refined w = refine_shift(lines_of(wider), lines_of(wider), 10, 1000, 0);
  EXPECT_EQ(r.verification.samples, w.verification.samples);
  EXPECT_EQ(r.verification.samples, 400u * 160);

  // An overlap of 0 still looks at 8 lines; one of 20 at its 20.
  EXPECT_EQ(refine_shift(lines_of(inside), lines_of(inside), 320, 5, 40).verification.samples, 8u * 160);
  EXPECT_EQ(refine_shift(lines_of(inside), lines_of(inside), 320, 20, 0).verification.samples, 20u * 160);
}

TEST(RefineShift, HorizontalLinesAreColumns) {
  const RgbaImage page = capture_test::document_page(1000, 240, 13);
  const RgbaImage a = capture_test::view_of(page, 0, 500, false);
  const RgbaImage b = capture_test::view_of(page, 77.6, 500, false);
  ASSERT_EQ(a.width, 500u);
  const Refined r = refine_shift(lines_of(a, false), lines_of(b, false), 0, 500, 77);
  EXPECT_NEAR(r.shift, 77.6, 0.11);
}

}  // namespace shift_verify_tests
}  // namespace
