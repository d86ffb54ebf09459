#include "tvl_capture_encode/align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "align_steps.h"
#include "frames.h"

namespace {
// A namespace of its own keeps the directive below out of the files the
// test build compiles after this one.
namespace align_tests {

namespace align = tvl_capture_encode::align;
using namespace tvl_capture_encode::detail;
using tvl_capture_encode::RgbaImage;

void fill_rows(RgbaImage& image, std::uint32_t from, std::uint32_t to, std::uint32_t x0, std::uint32_t x1,
               std::uint8_t v) {
  for (std::uint32_t y = from; y < to; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
      p[0] = p[1] = p[2] = v;
    }
  }
}

TEST(Align, EmptyFramesGiveTheZeroResult) {
  const RgbaImage frame = capture_test::document_page(100, 100, 1);
  const RgbaImage empty{0, 100, {}};
  for (const auto& r : {align::align_vertical(empty.view(), frame.view()), align::align_horizontal(frame.view(), {100, 0, {}})}) {
    EXPECT_EQ(r, (align::AlignResult{0, 0, 255, 0, 0, 0, 0}));
    EXPECT_FALSE(r.verified());
  }
}

TEST(Align, IdenticalTexturedFramesAreVerifiedAtZero) {
  const RgbaImage frame = capture_test::document_page(400, 300, 2);
  const auto r = align::align_vertical(frame.view(), frame.view());
  EXPECT_EQ(r.disp, 0.0);
  EXPECT_EQ(r.hit, 100.0);
  EXPECT_EQ(r.mad, 0.0);
  EXPECT_TRUE(r.verified());
  EXPECT_EQ(r.skip, 0u);
}

TEST(Align, FramesShorterThan48LinesGiveTheZeroResultWithTheirBands) {
  const RgbaImage a = capture_test::document_page(200, 40, 3);
  const RgbaImage b = capture_test::document_page(200, 40, 4);
  const auto r = align::align_vertical(a.view(), b.view());
  EXPECT_EQ(r.disp, 0.0);
  EXPECT_EQ(r.samples, 0u);
  EXPECT_EQ(r.mad, 255.0);
}

TEST(AlignSteps, TemplateLength) {
  for (const auto& [l, t] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{48, 47}, {500, 60}, {1000, 120}, {2000, 180}}) {
    EXPECT_EQ(template_length(l), t) << l;
  }
}

// The first 100 (or 400) of 900 lines stay put while the rest scroll: the
// band is cut, at most a third of the lines; with fewer than a third of the
// lines changed, nothing is cut.
TEST(Align, StaticBandsAreCutAtMostAThird) {
  const RgbaImage page = capture_test::document_page(300, 2000, 5);
  const auto pair_with_header = [&](std::uint32_t header) {
    RgbaImage a = capture_test::view_of(page, 0, 900);
    RgbaImage b = capture_test::view_of(page, 150, 900);
    std::copy_n(a.pixels.begin(), std::size_t{header} * 300 * 4, b.pixels.begin());
    return align::align_vertical(a.view(), b.view());
  };
  EXPECT_EQ(pair_with_header(100).skip, 100u);
  EXPECT_EQ(pair_with_header(400).skip, 300u);

  std::vector<std::uint8_t> few(900, 0);
  std::fill(few.begin() + 500, few.begin() + 700, 1);  // 200 changed: fewer than a third
  EXPECT_EQ(static_bands(few).skip, 0u);
  EXPECT_EQ(static_bands(few).tail, 0u);
  std::vector<std::uint8_t> tail(900, 1);
  std::fill(tail.end() - 50, tail.end(), 0);
  EXPECT_EQ(static_bands(tail).tail, 50u);
  std::fill(tail.begin() + 300, tail.end(), 0);
  EXPECT_EQ(static_bands(tail).tail, 300u);
  EXPECT_EQ(static_bands(std::vector<std::uint8_t>(31, 1)).skip, 0u);
}

// What changes at the sides is not looked at: 1/20 of the breadth each side
// from 80 columns, 4 from 64, none below.
TEST(AlignSteps, ChangeMaskLeavesOutTheMargins) {
  for (const auto& [width, margin] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1000, 50}, {70, 4}, {50, 0}}) {
    const RgbaImage a = capture_test::solid(width, 10, 200, 200, 200);
    RgbaImage sides = a;
    // Without a margin, six dark columns at the edge are a change.
    const std::uint32_t side = margin == 0 ? 6 : margin;
    fill_rows(sides, 0, 10, 0, side, 0);
    fill_rows(sides, 0, 10, width - side, width, 0);
    const Lines la{Plane::of(a.view()), true};
    EXPECT_EQ(changed_lines_mask(la, {Plane::of(sides.view()), true}), std::vector<std::uint8_t>(10, margin == 0 ? 1 : 0))
        << width;
    RgbaImage middle = a;
    fill_rows(middle, 0, 10, margin, width - margin, 0);
    EXPECT_EQ(changed_lines_mask(la, {Plane::of(middle.view()), true}), std::vector<std::uint8_t>(10, 1)) << width;
  }
}

TEST(AlignSteps, CandidatesAreSeparatedPeaksAndTheGlobalMaximum) {
  std::vector<double> curve(100, 0.0);
  curve[20] = 0.9;
  curve[25] = 0.8;  // five lines from a stronger peak
  curve[60] = 0.5;
  EXPECT_EQ(curve_candidates(curve), (std::vector<std::uint32_t>{20, 60}));
  // A flat top is no peak; ends count with their one neighbour.
  // The global maximum (the last on ties) joins them when it is apart.
  std::vector<double> flat(25, 0.1);
  flat[0] = 0.5;
  flat[1] = 0.2;
  flat[10] = flat[11] = 0.7;
  flat[24] = 0.3;
  EXPECT_EQ(curve_candidates(flat), (std::vector<std::uint32_t>{0, 24, 11}));
  flat[4] = flat[3] = 0.9;
  EXPECT_EQ(curve_candidates(flat), (std::vector<std::uint32_t>{0, 24}));  // the maximum, 4, is too near 0
  std::vector<double> many(200, 0.0);
  for (int k = 5; k < 200; k += 10) many[k] = 0.01 * k;
  EXPECT_EQ(curve_candidates(many).size(), 6u);
}

TEST(AlignSteps, AHintKeepsTheCandidatesNearIt) {
  const AlignCandidate at92{92, 0.5, 95, 4, 300};
  const AlignCandidate at140{140, 0.9, 100, 1, 300};
  const AlignCandidate weak{110, 0.9, 100, 1, 150};
  const std::vector<AlignCandidate> both = {at92, at140};
  const auto near = candidates_near_hint(both, 100.0);  // window max(25, 8)
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(pick_best_candidate(near).disp, 92);
  EXPECT_EQ(pick_best_candidate(candidates_near_hint(both, std::nullopt)).disp, 140);
  EXPECT_EQ(candidates_near_hint(std::vector<AlignCandidate>{weak, at140}, 100.0).size(), 2u);  // no trusted one near
  EXPECT_EQ(candidates_near_hint(both, 0.5).size(), 2u);
  EXPECT_EQ(candidates_near_hint(both, 1.0).size(), 2u);
  EXPECT_EQ(candidates_near_hint(both, 8.0).size(), 2u);  // none within 8 of it
}

TEST(AlignSteps, TheBestCandidateByTheRules) {
  const std::vector<AlignCandidate> trusted = {{10, 0.5, 90, 3, 300}, {20, 0.9, 90, 3, 300}, {30, 0.9, 90, 3, 300},
                                               {40, 0.99, 90, 5, 300}, {50, 1.0, 90, 2, 100}};
  EXPECT_EQ(pick_best_candidate(trusted).disp, 20);  // lowest mad, then higher score, then earlier
  const std::vector<AlignCandidate> none = {{10, 0.5, 90, 3, 100}, {20, 0.9, 90, 1, 100}, {30, 0.9, 90, 5, 100}};
  EXPECT_EQ(pick_best_candidate(none).disp, 30);  // highest score, then the later
}

// Sub-pixel scrolls of a soft document page (as anti-aliased text is), as
// a scrolled window shows them.
TEST(Align, RandomShiftsAreRecoveredWithinAFifthOfALine) {
  const RgbaImage page = capture_test::softened(capture_test::document_page(480, 1100, 17));
  std::mt19937 random(23);
  std::uniform_real_distribution<double> shift(6.0, 370.0);
  std::uniform_real_distribution<double> start(0.0, 200.0);
  int checked = 0;
  for (int i = 0; i < 100; ++i) {
    const double s = shift(random);
    const double o = start(random);
    const RgbaImage a = capture_test::view_of(page, o, 500);
    const RgbaImage b = capture_test::view_of(page, o + s, 500);
    const auto r = align::align_vertical(a.view(), b.view());
    ASSERT_TRUE(r.verified()) << "shift " << s << " hit " << r.hit << " samples " << r.samples;
    ASSERT_NEAR(r.disp, s, 0.2) << "from " << o;
    ++checked;
  }
  EXPECT_EQ(checked, 100);
  for (const double s : {40.0, 133.7}) {
    const RgbaImage wide = capture_test::document_page(1400, 500, 29);
    const auto r = align::align_horizontal(capture_test::view_of(wide, 3, 700, false).view(),
                                           capture_test::view_of(wide, 3 + s, 700, false).view());
    EXPECT_TRUE(r.verified());
    EXPECT_NEAR(r.disp, s, 0.2);
  }
}

// 1,000 lines give shifts 0 … 750 to the correlation; 800 comes from the
// template search.
TEST(Align, AShiftPastTheCorrelationsRangeComesFromTheTemplateSearch) {
  const RgbaImage page = capture_test::document_page(400, 1900, 31);
  const auto r = align::align_vertical(capture_test::view_of(page, 0, 1000).view(),
                                       capture_test::view_of(page, 800, 1000).view());
  EXPECT_TRUE(r.verified());
  EXPECT_NEAR(r.disp, 800, 0.2);
}

TEST(Align, BlankPagesAreNotVerified) {
  const RgbaImage blank = capture_test::solid(600, 500, 255, 255, 255);
  RgbaImage nearly = blank;
  fill_rows(nearly, 200, 201, 0, 600, 250);
  for (const auto& r : {align::align_vertical(blank.view(), blank.view()), align::align_vertical(blank.view(), nearly.view()),
                        align::align_vertical_ordered(blank.view(), nearly.view(), 120)}) {
    EXPECT_FALSE(r.verified());
    EXPECT_EQ(r.samples, 0u);
  }
}

// Rows of a table that repeat every 150 lines: 100 and 250 both fit, and an
// expected shift picks between them.
TEST(Align, AnExpectedShiftChoosesAmongShiftsThatFit) {
  const RgbaImage block = capture_test::document_page(320, 150, 37);
  RgbaImage page{320, 1500, {}};
  for (int i = 0; i < 10; ++i) page.pixels.insert(page.pixels.end(), block.pixels.begin(), block.pixels.end());
  const RgbaImage a = capture_test::view_of(page, 0, 700);
  const RgbaImage b = capture_test::view_of(page, 100, 700);
  const auto near_250 = align::align_vertical_ordered(a.view(), b.view(), 250);
  EXPECT_TRUE(near_250.verified());
  EXPECT_NEAR(near_250.disp, 250, 0.2);
  const auto near_100 = align::align_vertical_ordered(a.view(), b.view(), 95);
  EXPECT_NEAR(near_100.disp, 100, 0.2);
}

}  // namespace align_tests
}  // namespace

namespace {
namespace align_tests {

// A page that is blank but for a block of texture and two short dashes 200
// lines apart. Scrolled by 100 lines with 300 expected, the correlation's
// candidate near 300 matches one dash: its refinement window holds nothing
// else, so it is all hits but too few samples to trust. The template search
// finds the block at 100 and is verified. The verified search is the answer,
// though its hit is no higher.
TEST(Align, AVerifiedTemplateSearchWinsOverAnUnverifiedRefinement) {
  RgbaImage page = capture_test::solid(160, 1100, 230, 230, 230);
  std::mt19937 random(41);
  std::vector<std::uint8_t> bits(160);
  for (auto& b : bits) b = random() % 2;
  std::vector<std::uint32_t> order(160);
  std::iota(order.begin(), order.end(), 0u);
  for (std::uint32_t y = 650; y < 750; ++y) {
    std::shuffle(order.begin(), order.end(), random);
    for (std::uint32_t i = 0; i < 80; ++i) bits[order[i]] ^= 1;  // half the row changes each line
    for (std::uint32_t x = 0; x < 160; ++x) fill_rows(page, y, y + 1, x, x + 1, bits[x] ? 200 : 60);
  }
  fill_rows(page, 600, 601, 40, 60, 40);
  fill_rows(page, 800, 801, 40, 60, 40);
  const RgbaImage previous = capture_test::view_of(page, 0, 1000);
  const RgbaImage current = capture_test::view_of(page, 100, 1000);
  const auto r = align::align_vertical_ordered(previous.view(), current.view(), 300);
  EXPECT_TRUE(r.verified()) << "disp " << r.disp << " hit " << r.hit << " samples " << r.samples;
  EXPECT_NEAR(r.disp, 100, 0.2);
}

}  // namespace align_tests
}  // namespace
