#include "tvl_capture_encode/overlays.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster.h"

namespace tvl_capture_encode::annotate {
namespace {

// Half away from zero, in single precision, held to the 32-bit range; not
// a number gives 0.
std::int32_t round_i32(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::int32_t add_held(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

struct Factor {
  float x;
  float y;
};
constexpr std::array<Factor, 7> kArrow{{{0, 0}, {0, 15.5f}, {4.2f, 11.6f}, {6.8f, 18}, {9.4f, 16.6f}, {6.9f, 10.4f},
                                        {12, 10.2f}}};

}  // namespace

RingShape click_ring_shape(std::int32_t base_radius, float progress) {
  const float t = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  RingShape ring;
  ring.radius = round_i32((1.4f * t + 0.6f) * static_cast<float>(base_radius));
  ring.alpha = static_cast<std::uint8_t>(std::clamp(round_i32((1.0f - t) * 220.0f), 0, 255));
  ring.halo_alpha = static_cast<std::uint8_t>(ring.alpha / 2);
  ring.drawn = ring.alpha != 0 && ring.radius >= 2;
  return ring;
}

void draw_click_ring(RgbaCanvas canvas, std::int32_t cx, std::int32_t cy, std::int32_t base_radius, float progress) {
  const RingShape ring = click_ring_shape(base_radius, progress);
  if (!ring.drawn) return;
  const detail::Rgba halo{255, 255, 255, ring.halo_alpha};
  const detail::Rgba blue{30, 144, 255, ring.alpha};
  detail::draw_circle_outline(canvas, cx, cy, add_held(ring.radius, 1), halo);
  detail::draw_circle_outline(canvas, cx, cy, ring.radius, blue);
  detail::draw_circle_outline(canvas, cx, cy, ring.radius - 1, blue);
}

ArrowShape cursor_arrow_shape(std::int32_t x, std::int32_t y, float scale) {
  const float s = std::isnan(scale) ? 0.5f : std::clamp(scale, 0.5f, 4.0f);
  ArrowShape shape;
  for (std::size_t i = 0; i < kArrow.size(); ++i) {
    shape.outline[i] = {add_held(x, round_i32(kArrow[i].x * s * 1.22f)), add_held(y, round_i32(kArrow[i].y * s * 1.22f))};
    shape.fill[i] = {add_held(x, round_i32(kArrow[i].x * s)), add_held(y, round_i32(kArrow[i].y * s))};
  }
  return shape;
}

void draw_cursor_arrow(RgbaCanvas canvas, std::int32_t x, std::int32_t y, float scale) {
  const ArrowShape shape = cursor_arrow_shape(x, y, scale);
  detail::fill_polygon(canvas, shape.outline, {20, 20, 20, 235});
  detail::fill_polygon(canvas, shape.fill, {255, 255, 255, 245});
}

}  // namespace tvl_capture_encode::annotate
