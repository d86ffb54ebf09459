#include "ncc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "frames.h"
#include "lines_of.h"

namespace {
// A namespace of its own keeps the directive below out of the files the
// test build compiles after this one.
namespace ncc_tests {

using namespace tvl_capture_encode::detail;
using tvl_capture_encode::RgbaImage;
using capture_test::lines_of;

RgbaImage noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  RgbaImage image = capture_test::solid(width, height, 0, 0, 0);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) image.pixels[i + c] = static_cast<std::uint8_t>(random());
  }
  return image;
}

double y_of(const Lines& l, std::uint32_t line, std::uint32_t x) {
  const std::uint8_t* p = l.at(line, x);
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

TEST(NccMargins, LeaveOutTheEdgesOfWideFrames) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> table = {
      {0, 0}, {63, 0}, {64, 4}, {70, 4}, {79, 4}, {80, 4}, {99, 4}, {100, 5}, {1000, 50}};
  for (const auto& [breadth, margin] : table) EXPECT_EQ(margin_of(breadth), margin) << breadth;
}

// The score against the formula written out: the margins, every second
// position past 400, the two passes' means.
TEST(NccScore, IsThePearsonCorrelationOverTheSampledPositions) {
  for (const std::uint32_t width : {50u, 70u, 300u, 1000u}) {
    const RgbaImage a = noise(width, 60, width);
    RgbaImage b = noise(width, 30, width + 1);
    // b partly follows a's rows 12 …, so the score is neither 0 nor 1.
    for (std::size_t i = 0; i < b.pixels.size(); i += 8) b.pixels[i] = a.pixels[i + std::size_t{12} * width * 4];
    const Lines la = lines_of(a), lb = lines_of(b);
    const std::uint32_t m = margin_of(width);
    const std::uint32_t e = std::max(width - m, m + 1);
    const std::uint32_t step = e - m > 400 ? 2 : 1;
    double sa = 0, sc = 0, n = 0;
    for (std::uint32_t i = 0; i < 25; ++i) {
      for (std::uint32_t x = m; x < e; x += step) {
        sa += y_of(la, 12 + i, x);
        sc += y_of(lb, i, x);
        ++n;
      }
    }
    double sac = 0, saa = 0, scc = 0;
    for (std::uint32_t i = 0; i < 25; ++i) {
      for (std::uint32_t x = m; x < e; x += step) {
        const double da = y_of(la, 12 + i, x) - sa / n, dc = y_of(lb, i, x) - sc / n;
        sac += da * dc;
        saa += da * da;
        scc += dc * dc;
      }
    }
    const Score s = ncc_score(la, lb, 12, 25);
    EXPECT_NEAR(s.score, sac / std::sqrt(saa * scc), 1e-12) << width;
    EXPECT_NEAR(s.variance, scc / n, 1e-9) << width;
  }
  // Fewer than 16 pairs: two lines of breadth 7.
  const RgbaImage tiny = noise(7, 2, 1);
  EXPECT_EQ(ncc_score(lines_of(tiny), lines_of(tiny), 0, 2).score, 0.0);
  EXPECT_EQ(ncc_score(lines_of(tiny), lines_of(tiny), 0, 0).score, 0.0);
}

TEST(PickOverlapPeak, AnEarlyNearlyAsGoodPeakWins) {
  std::vector<float> curve(200, 0.1f);
  curve[150] = 1.0f;
  curve[40] = 0.99f;
  EXPECT_EQ(pick_overlap_peak(curve, 150, 1.0f), 40u);
  std::vector<float> later(200, 0.1f);
  later[90] = 1.0f;
  later[40] = 0.99f;  // short of 99.5 % of the early peak at 90
  EXPECT_EQ(pick_overlap_peak(later, 90, 1.0f), 90u);
  std::vector<float> first(200, 0.1f);
  first[1] = 1.0f;  // before the candidates: only as the global maximum
  EXPECT_EQ(pick_overlap_peak(first, 1, 1.0f), 1u);
  first[50] = 0.985f;
  EXPECT_EQ(pick_overlap_peak(first, 1, 1.0f), 50u);
  // Ten values: candidates 3 … 5 only.
  std::vector<float> ten(10, 0.0f);
  ten[6] = 1.0f;
  ten[5] = 0.99f;  // not a peak (its right neighbour is higher)
  EXPECT_EQ(pick_overlap_peak(ten, 6, 1.0f), 6u);
  ten[4] = 0.995f;
  EXPECT_EQ(pick_overlap_peak(ten, 6, 1.0f), 4u);
  EXPECT_EQ(pick_overlap_peak({}, 3, 1.0f), 0u);
}

// The coarse search against a brute-force template match in double
// precision over every placement.
TEST(NccSearch, FindsTheBestPlacementOfTheTemplate) {
  std::mt19937 random(3);
  for (int round = 0; round < 6; ++round) {
    const std::uint32_t width = 40 + random() % 60;
    const RgbaImage a = noise(width, 90, random());
    const std::uint32_t at = 5 + random() % 40;
    RgbaImage b = capture_test::view_of(a, at, 30);
    const Lines la = lines_of(a), lb = lines_of(b);
    const std::uint32_t m = margin_of(width);
    const std::uint32_t tw = width - 2 * m >= 9 ? width - 2 * m : 8;
    double best = -1;
    std::uint32_t best_at = 0;
    for (std::uint32_t dy = 0; dy + 20 <= 90; ++dy) {
      double sp = 0, ss = 0, pp = 0;
      for (std::uint32_t v = 0; v < 20; ++v) {
        for (std::uint32_t u = 0; u < tw; ++u) {
          const auto luma = [](const std::uint8_t* p) { return std::floor(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] + 0.5); };
          const double s = luma(la.at(dy + v, m + u)), p = luma(lb.at(v, m + u));
          sp += s * p;
          ss += s * s;
          pp += p * p;
        }
      }
      const double r = sp / std::sqrt(ss * pp);
      if (r > best) {
        best = r;
        best_at = dy;
      }
    }
    EXPECT_EQ(best_at, at);
    EXPECT_EQ(ncc_search(la, lb, 20), at) << "round " << round;
  }
}

TEST(FindOverlapNcc, GivesNoAnswerForFlatStripsOrTooFewLines) {
  const RgbaImage flat = capture_test::solid(200, 100, 120, 120, 120);
  const RgbaImage textured = noise(200, 100, 4);
  struct Case {
    const RgbaImage* a;
    const RgbaImage* b;
    std::uint32_t t;
  };
  for (const Case& c : std::vector<Case>{{&textured, &flat, 40}, {&textured, &textured, 101}, {&flat, &textured, 0},
                                         {&textured, &textured, 0}}) {
    const Overlap o = find_overlap_ncc(lines_of(*c.a), lines_of(*c.b), c.t);
    EXPECT_EQ(o.position, 0u);
    EXPECT_EQ(o.score, 0.0);
  }
  const RgbaImage short_a = noise(200, 30, 5);
  EXPECT_EQ(find_overlap_ncc(lines_of(short_a), lines_of(textured), 40).score, 0.0);
}

// At full resolution (300 × 280) and reduced by 2 (400 × 640) and by 5
// (1,200 × 1,600), in both orientations: the strip is found where it is.
TEST(FindOverlapNcc, FindsTheStripAtEveryScale) {
  struct Case {
    std::uint32_t breadth, extent, t, at;
  };
  for (const Case& c : std::vector<Case>{{300, 280, 60, 97}, {400, 640, 80, 301}, {1200, 1600, 120, 777}}) {
    for (const bool vertical : {true, false}) {
      const std::uint32_t page_w = vertical ? c.breadth : c.extent + 400;
      const std::uint32_t page_h = vertical ? c.extent + 400 : c.breadth;
      const RgbaImage page = capture_test::document_page(page_w, page_h, c.extent);
      const RgbaImage a = capture_test::view_of(page, 0, c.extent, vertical);
      const RgbaImage b = capture_test::view_of(page, c.at, c.extent, vertical);
      const Overlap o = find_overlap_ncc(lines_of(a, vertical), lines_of(b, vertical), c.t);
      EXPECT_EQ(o.position, c.at) << c.breadth << "x" << c.extent << (vertical ? " vertical" : " horizontal");
      EXPECT_GT(o.score, 0.99);
    }
  }
}

}  // namespace ncc_tests
}  // namespace
