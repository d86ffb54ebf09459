#pragma once

// The two drawing primitives of the overlays. Both set the pixels they
// cover to one colour, alpha included, and skip positions off the canvas.

#include <array>
#include <cstdint>
#include <span>

#include "tvl_capture_encode/image.h"
#include "tvl_capture_encode/overlays.h"

namespace tvl_capture_encode::detail {

using Rgba = std::array<std::uint8_t, 4>;

// The midpoint circle of `radius` around (cx, cy); a negative radius
// draws nothing.
void draw_circle_outline(RgbaCanvas canvas, std::int32_t cx, std::int32_t cy, std::int32_t radius, Rgba color);

// Every pixel inside the closed polygon (pixel centres, even-odd) and every
// pixel on its edges, the closing one included.
void fill_polygon(RgbaCanvas canvas, std::span<const annotate::Point> points, Rgba color);

}  // namespace tvl_capture_encode::detail
