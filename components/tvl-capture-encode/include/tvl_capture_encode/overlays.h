#pragma once

// What a recording paints into each frame before it is written: a ring
// that grows for half a second after each click while it fades, and the
// pointer as an arrow on top. Both replace the pixels they cover (alpha
// included) instead of blending, and skip whatever falls outside the frame,
// so shapes near an edge are clipped. No state between calls; the caller
// owns the frame while it draws.

#include <array>
#include <cstdint>

#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode::annotate {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A ring at progress t (its age over its life, held to 0 … 1): radius
// (1.4 t + 0.6) × base and alpha (1 − t) × 220, both rounded half away from
// zero; nothing is drawn when the alpha is 0 or the radius below 2.
struct RingShape {
  std::int32_t radius = 0;
  std::uint8_t alpha = 0;       // of the two blue circles (30, 144, 255)
  std::uint8_t halo_alpha = 0;  // of the white circle outside them: alpha / 2
  bool drawn = false;
};
RingShape click_ring_shape(std::int32_t base_radius, float progress);

// Outline circles of radius r + 1 (white halo), r and r − 1 (blue) around
// the centre, the later winning where they share a pixel.
void draw_click_ring(RgbaCanvas canvas, std::int32_t cx, std::int32_t cy, std::int32_t base_radius, float progress);

// The arrow's two polygons, tip first, at a scale held to 0.5 … 4: the
// outline (filled 20, 20, 20 with alpha 235) is the fill (255, 255, 255
// with alpha 245) enlarged by 22 % about the tip.
struct ArrowShape {
  std::array<Point, 7> outline;
  std::array<Point, 7> fill;
};
ArrowShape cursor_arrow_shape(std::int32_t x, std::int32_t y, float scale);

// The arrow with its tip at (x, y): the outline polygon, then the fill.
void draw_cursor_arrow(RgbaCanvas canvas, std::int32_t x, std::int32_t y, float scale);

}  // namespace tvl_capture_encode::annotate
