#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tvl_capture_encode::detail {
namespace {

void put(RgbaCanvas canvas, std::int64_t x, std::int64_t y, Rgba color) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  const std::size_t at = (static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)) * 4;
  if (at + 4 > canvas.pixels.size()) return;
  std::copy(color.begin(), color.end(), canvas.pixels.begin() + static_cast<std::ptrdiff_t>(at));
}

void line(RgbaCanvas canvas, annotate::Point a, annotate::Point b, Rgba color) {
  std::int64_t x = a.x;
  std::int64_t y = a.y;
  const std::int64_t dx = std::llabs(std::int64_t{b.x} - a.x);
  const std::int64_t dy = -std::llabs(std::int64_t{b.y} - a.y);
  const std::int64_t sx = a.x < b.x ? 1 : -1;
  const std::int64_t sy = a.y < b.y ? 1 : -1;
  std::int64_t err = dx + dy;
  while (true) {
    put(canvas, x, y, color);
    if (x == b.x && y == b.y) break;
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

void draw_circle_outline(RgbaCanvas canvas, std::int32_t cx, std::int32_t cy, std::int32_t radius, Rgba color) {
  if (radius < 0) return;
  std::int64_t x = 0;
  std::int64_t y = radius;
  std::int64_t decision = 1 - std::int64_t{radius};
  const std::int64_t ox = cx;
  const std::int64_t oy = cy;
  while (x <= y) {
    put(canvas, ox + x, oy + y, color);
    put(canvas, ox - x, oy + y, color);
    put(canvas, ox + x, oy - y, color);
    put(canvas, ox - x, oy - y, color);
    put(canvas, ox + y, oy + x, color);
    put(canvas, ox - y, oy + x, color);
    put(canvas, ox + y, oy - x, color);
    put(canvas, ox - y, oy - x, color);
    ++x;
    if (decision < 0) {
      decision += 2 * x + 1;
    } else {
      --y;
      decision += 2 * (x - y) + 1;
    }
  }
}

void fill_polygon(RgbaCanvas canvas, std::span<const annotate::Point> points, Rgba color) {
  if (points.empty()) return;
  std::int64_t top = points[0].y;
  std::int64_t bottom = points[0].y;
  for (const auto& p : points) {
    top = std::min<std::int64_t>(top, p.y);
    bottom = std::max<std::int64_t>(bottom, p.y);
  }
  top = std::max<std::int64_t>(top, 0);
  bottom = std::min<std::int64_t>(bottom, std::int64_t{canvas.height} - 1);
  std::vector<double> crossings;
  for (std::int64_t y = top; y <= bottom; ++y) {
    crossings.clear();
    const double row = static_cast<double>(y);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const annotate::Point a = points[i];
      const annotate::Point b = points[(i + 1) % points.size()];
      // Half-open in y, so that a vertex between two edges counts once.
      if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y)) {
        crossings.push_back(a.x + (row - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const auto from = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(crossings[i])), 0);
      const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(crossings[i + 1])),
                                             std::int64_t{canvas.width} - 1);
      for (std::int64_t x = from; x <= to; ++x) put(canvas, x, y, color);
    }
  }
  for (std::size_t i = 0; i < points.size(); ++i) line(canvas, points[i], points[(i + 1) % points.size()], color);
}

}  // namespace tvl_capture_encode::detail
