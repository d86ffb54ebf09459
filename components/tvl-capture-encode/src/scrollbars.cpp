#include "tvl_capture_encode/scrollbars.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "border_follow.h"
#include "lines.h"
#include "resample.h"

namespace tvl_capture_encode::align {
namespace {

constexpr double kWorkingSide = 480;

std::uint64_t area(const ScrollBar& b) { return std::uint64_t{b.width} * b.height; }

std::uint64_t end_of(std::uint32_t start, std::uint32_t size) {
  return std::min<std::uint64_t>(std::uint64_t{start} + size, std::numeric_limits<std::uint32_t>::max());
}

double overlap_share(const ScrollBar& a, const ScrollBar& b) {
  const std::uint64_t left = std::max(a.x, b.x);
  const std::uint64_t right = std::min(end_of(a.x, a.width), end_of(b.x, b.width));
  const std::uint64_t top = std::max(a.y, b.y);
  const std::uint64_t bottom = std::min(end_of(a.y, a.height), end_of(b.y, b.height));
  const std::uint64_t common = (right > left && bottom > top) ? (right - left) * (bottom - top) : 0;
  const std::uint64_t smaller = std::min(area(a), area(b));
  return smaller == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(smaller);
}

std::uint32_t scale_back(std::uint32_t v, double s) {
  const double r = std::round(v * s);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return r > 0 ? static_cast<std::uint32_t>(r) : 0;
}

}  // namespace

std::vector<ScrollBar> find_scrollbars(RgbaView frame) {
  const detail::Plane plane = detail::Plane::of(frame);
  const std::uint32_t w = plane.width;
  const std::uint32_t h = plane.height;
  if (w == 0 || h == 0) return {};
  std::vector<std::uint8_t> binary(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) binary[std::size_t{y} * w + x] = detail::luma8(plane.px(x, y)) > 128 ? 255 : 0;
  }
  const double frame_area = static_cast<double>(w) * h;
  std::vector<ScrollBar> bars;
  for (const auto& border : detail::follow_borders(binary, w, h)) {
    if (border.size() < 4) continue;
    std::int64_t min_x = border[0].x, max_x = border[0].x, min_y = border[0].y, max_y = border[0].y;
    for (const auto& p : border) {
      min_x = std::min<std::int64_t>(min_x, p.x);
      max_x = std::max<std::int64_t>(max_x, p.x);
      min_y = std::min<std::int64_t>(min_y, p.y);
      max_y = std::max<std::int64_t>(max_y, p.y);
    }
    min_x = std::max<std::int64_t>(min_x, 0);
    min_y = std::max<std::int64_t>(min_y, 0);
    max_x = std::max<std::int64_t>(max_x, 0);
    max_y = std::max<std::int64_t>(max_y, 0);
    const auto bw = static_cast<std::uint32_t>(std::max<std::int64_t>(max_x - min_x, 1));
    const auto bh = static_cast<std::uint32_t>(std::max<std::int64_t>(max_y - min_y, 1));
    const double share = static_cast<double>(bw) * bh / frame_area;
    if (share < 0.003 || share > 0.2) continue;
    const double aspect = static_cast<double>(bw) / bh;
    ScrollBar bar{static_cast<std::uint32_t>(min_x), static_cast<std::uint32_t>(min_y), bw, bh,
                  tvl_models::ScrollDirection::kVertical};
    if (aspect <= 0.2 && bh >= 4 * std::uint64_t{bw}) {
      // Tall and narrow: a vertical bar only near the right edge, never
      // taken for a horizontal one.
      if (bar.x < static_cast<std::uint32_t>(0.75 * w)) continue;
    } else if (aspect >= 5 && bar.y >= static_cast<std::uint32_t>(0.75 * h) && bw >= 4 * std::uint64_t{bh}) {
      bar.direction = tvl_models::ScrollDirection::kHorizontal;
    } else {
      continue;
    }
    bars.push_back(bar);
  }
  std::stable_sort(bars.begin(), bars.end(), [](const ScrollBar& a, const ScrollBar& b) { return area(a) > area(b); });
  std::vector<ScrollBar> kept;
  for (const ScrollBar& bar : bars) {
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const ScrollBar& k) { return overlap_share(bar, k) > 0.5; });
    if (!covered) kept.push_back(bar);
  }
  return kept;
}

std::vector<ScrollBar> detect_scrollbars(RgbaView frame) {
  const std::uint32_t h = frame.rows_held();
  const double s = std::max(static_cast<double>(std::max({frame.width, h, 1u})) / kWorkingSide, 1.0);
  if (s <= 1) return find_scrollbars(frame);
  const std::uint32_t w2 = detail::scaled_side(frame.width / s);
  const std::uint32_t h2 = detail::scaled_side(h / s);
  const std::vector<std::uint8_t> small = detail::resample(frame.pixels.data(), frame.width, h, std::size_t{frame.width} * 4,
                                                           4, w2, h2, detail::Filter::kTriangle);
  std::vector<ScrollBar> bars = find_scrollbars({w2, h2, small});
  for (ScrollBar& bar : bars) {
    bar.x = scale_back(bar.x, s);
    bar.y = scale_back(bar.y, s);
    bar.width = std::max(scale_back(bar.width, s), 1u);
    bar.height = std::max(scale_back(bar.height, s), 1u);
  }
  return bars;
}

}  // namespace tvl_capture_encode::align
