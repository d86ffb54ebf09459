#include "tvl_capture_encode/overlays.h"

#include <gtest/gtest.h>

#include <cmath>

#include "frames.h"
#include "raster.h"

namespace {

namespace annotate = tvl_capture_encode::annotate;
using annotate::Point;
using tvl_capture_encode::RgbaImage;

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(ClickRing, RadiusAndAlphaFollowItsAge) {
  struct Case {
    std::int32_t base;
    float progress;
    annotate::RingShape shape;
  };
  const std::vector<Case> cases = {
      {14, 0.0f, {8, 220, 110, true}},    {14, 0.5f, {18, 110, 55, true}},  {14, 1.0f, {28, 0, 0, false}},
      {14, 0.99f, {28, 2, 1, true}},      {14, 0.998f, {28, 0, 0, false}}, {14, -3.0f, {8, 220, 110, true}},
      {14, 7.0f, {28, 0, 0, false}},      {3, 0.0f, {2, 220, 110, true}},  {2, 0.0f, {1, 220, 110, false}},
      {100, 0.9955f, {199, 1, 0, true}},
  };
  for (const auto& c : cases) {
    const auto s = annotate::click_ring_shape(c.base, c.progress);
    EXPECT_EQ(std::tie(s.radius, s.alpha, s.halo_alpha, s.drawn),
              std::tie(c.shape.radius, c.shape.alpha, c.shape.halo_alpha, c.shape.drawn))
        << c.base << " at " << c.progress;
  }
}

TEST(ClickRing, ThreeCirclesReplaceThePixelsUnderThem) {
  RgbaImage frame = capture_test::solid(60, 60, 0, 0, 0);
  annotate::draw_click_ring(frame.canvas(), 30, 30, 14, 0.0f);
  EXPECT_EQ(pixel(frame, 30 + 9, 30), (std::array<std::uint8_t, 4>{255, 255, 255, 110}));
  EXPECT_EQ(pixel(frame, 30, 30 - 8), (std::array<std::uint8_t, 4>{30, 144, 255, 220}));
  EXPECT_EQ(pixel(frame, 30 - 7, 30), (std::array<std::uint8_t, 4>{30, 144, 255, 220}));
  EXPECT_EQ(pixel(frame, 30, 30), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(frame, 30 + 10, 30), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));

  const RgbaImage untouched = capture_test::solid(60, 60, 0, 0, 0);
  RgbaImage faded = untouched;
  annotate::draw_click_ring(faded.canvas(), 30, 30, 14, 1.0f);
  EXPECT_EQ(faded, untouched);
}

// Every pixel the midpoint circle sets lies within a pixel of the radius,
// and a ring half off the frame draws only the half inside.
TEST(ClickRing, CirclesStayOnTheirRadiusAndInsideTheFrame) {
  for (int radius : {1, 2, 5, 9, 17}) {
    RgbaImage frame = capture_test::solid(50, 50, 0, 0, 0);
    tvl_capture_encode::detail::draw_circle_outline(frame.canvas(), 25, 25, radius, {1, 1, 1, 1});
    int set = 0;
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 50; ++x) {
        if (pixel(frame, x, y)[3] != 1) continue;
        ++set;
        EXPECT_LT(std::fabs(std::hypot(x - 25, y - 25) - radius), 1.0) << radius << ": " << x << "," << y;
      }
    }
    EXPECT_GE(set, 4 * radius) << radius;
  }
  RgbaImage edge = capture_test::solid(20, 20, 0, 0, 0);
  annotate::draw_click_ring(edge.canvas(), -5, 10, 14, 0.0f);  // centre off the frame
  annotate::draw_click_ring(edge.canvas(), 10, 1000, 14, 0.0f);
  EXPECT_EQ(pixel(edge, 3, 10), (std::array<std::uint8_t, 4>{30, 144, 255, 220}));  // -5 + 8
}

TEST(CursorArrow, VerticesAtEachScale) {
  const auto offsets = [](const std::array<Point, 7>& points, Point tip) {
    std::vector<Point> out;
    for (const auto& p : points) out.push_back({p.x - tip.x, p.y - tip.y});
    return out;
  };
  const auto one = annotate::cursor_arrow_shape(100, 100, 1.0f);
  EXPECT_EQ(offsets(one.fill, {100, 100}),
            (std::vector<Point>{{0, 0}, {0, 16}, {4, 12}, {7, 18}, {9, 17}, {7, 10}, {12, 10}}));
  EXPECT_EQ(offsets(one.outline, {100, 100}),
            (std::vector<Point>{{0, 0}, {0, 19}, {5, 14}, {8, 22}, {11, 20}, {8, 13}, {15, 12}}));
  EXPECT_EQ(offsets(annotate::cursor_arrow_shape(0, 0, 2.0f).fill, {0, 0}),
            (std::vector<Point>{{0, 0}, {0, 31}, {8, 23}, {14, 36}, {19, 33}, {14, 21}, {24, 20}}));
  const std::vector<Point> half = {{0, 0}, {0, 8}, {2, 6}, {3, 9}, {5, 8}, {3, 5}, {6, 5}};
  EXPECT_EQ(offsets(annotate::cursor_arrow_shape(5, 5, 0.5f).fill, {5, 5}), half);
  EXPECT_EQ(offsets(annotate::cursor_arrow_shape(5, 5, 0.2f).fill, {5, 5}), half);
  EXPECT_EQ(annotate::cursor_arrow_shape(0, 0, 6.0f).fill, annotate::cursor_arrow_shape(0, 0, 4.0f).fill);
}

// The fill against a brute-force reference: every pixel whose centre lies
// inside the polygon is set, and no set pixel lies more than a pixel
// outside it.
TEST(CursorArrow, FillCoversThePolygonAndNothingBeyondItsOutline) {
  const auto inside = [](const std::array<Point, 7>& poly, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
      const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
  const auto distance_to_edges = [](const std::array<Point, 7>& poly, double x, double y) {
    double best = 1e9;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
      const double ax = poly[j].x, ay = poly[j].y, bx = poly[i].x, by = poly[i].y;
      const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0, 1.0);
      best = std::min(best, std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))));
    }
    return best;
  };
  for (float scale : {0.5f, 1.0f, 2.0f, 4.0f}) {
    RgbaImage frame = capture_test::solid(120, 120, 90, 90, 90);
    const auto shape = annotate::cursor_arrow_shape(20, 20, scale);
    tvl_capture_encode::detail::fill_polygon(frame.canvas(), shape.fill, {255, 255, 255, 245});
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 120; ++x) {
        const bool set = pixel(frame, x, y)[3] == 245;
        if (inside(shape.fill, x, y)) {
          ASSERT_TRUE(set) << scale << ": " << x << "," << y;
        } else if (set) {
          ASSERT_LE(distance_to_edges(shape.fill, x, y), 1.0) << scale << ": " << x << "," << y;
        }
      }
    }
  }
}

TEST(CursorArrow, TheWhiteArrowSitsInItsDarkBorder) {
  RgbaImage frame = capture_test::solid(60, 60, 90, 90, 90);
  annotate::draw_cursor_arrow(frame.canvas(), 10, 10, 1.0f);
  EXPECT_EQ(pixel(frame, 12, 18), (std::array<std::uint8_t, 4>{255, 255, 255, 245}));  // inside the white
  EXPECT_EQ(pixel(frame, 10 + 13, 10 + 12), (std::array<std::uint8_t, 4>{20, 20, 20, 235}));  // the border beyond the wing
  EXPECT_EQ(pixel(frame, 10 + 5, 10 + 25), (std::array<std::uint8_t, 4>{90, 90, 90, 255}));  // outside both
  // Off the frame's edges nothing fails and only what lies inside changes.
  RgbaImage small = capture_test::solid(8, 8, 0, 0, 0);
  annotate::draw_cursor_arrow(small.canvas(), 4, 4, 4.0f);
  annotate::draw_cursor_arrow(small.canvas(), -30, -30, 4.0f);
  EXPECT_EQ(pixel(small, 5, 7)[3], 245);
}

}  // namespace
