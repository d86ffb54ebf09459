#include "tvl_capture_encode/stitch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "lines.h"
#include "orvane_utils/log.h"

namespace tvl_capture_encode::scroll {
namespace {

constexpr std::string_view kStitchTarget = "tvl_capture_encode::scroll";

struct Placement {
  std::size_t frame = 0;
  std::int64_t origin = 0;
  std::int64_t content_start = 0;
  std::int64_t content_end = 0;
  float frac = 0;
};

std::uint32_t extent_of(const RgbaView& f, bool horizontal) { return horizontal ? f.width : f.rows_held(); }

std::int64_t round_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Whether every pixel on the canvas line has alpha 0: about 32 samples
// first, then the whole line.
bool blank_line(const RgbaImage& canvas, std::uint32_t line, bool vertical) {
  const std::uint32_t length = vertical ? canvas.width : canvas.height;
  const auto alpha = [&](std::uint32_t i) {
    const std::size_t x = vertical ? i : line;
    const std::size_t y = vertical ? line : i;
    return canvas.pixels[(y * canvas.width + x) * 4 + 3];
  };
  const std::uint32_t step = std::max<std::uint32_t>(length / 32, 1);
  for (std::uint32_t i = 0; i < length; i += step) {
    if (alpha(i) != 0) return false;
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    if (alpha(i) != 0) return false;
  }
  return true;
}

}  // namespace

std::vector<align::AlignResult> align_all_pairs(std::span<const RgbaView> frames, std::size_t start, std::size_t end,
                                                bool horizontal) {
  std::vector<align::AlignResult> results;
  for (std::size_t i = start; i < end && i + 1 < frames.size(); ++i) {
    results.push_back(horizontal ? align::align_horizontal(frames[i], frames[i + 1])
                                 : align::align_vertical(frames[i], frames[i + 1]));
  }
  return results;
}

void copy_lines_subpixel(RgbaImage& canvas, RgbaView frame, std::uint32_t first, std::uint32_t end,
                         std::int64_t offset, bool vertical, float frac) {
  const detail::Lines src{detail::Plane::of(frame), vertical};
  const std::uint32_t extent = src.extent();
  if (first >= end || end > extent) return;
  const std::uint32_t canvas_extent = vertical ? canvas.height : canvas.width;
  const std::uint32_t breadth = std::min(src.breadth(), vertical ? canvas.width : canvas.height);
  for (std::uint32_t i = first; i < end; ++i) {
    const std::int64_t dest = offset + i;
    if (dest < 0 || dest >= canvas_extent) continue;
    const float y = std::clamp(static_cast<float>(i) - frac, 0.0f, static_cast<float>(extent - 1));
    const auto y0 = static_cast<std::uint32_t>(std::floor(y));
    const std::uint32_t y1 = std::min(y0 + 1, extent - 1);
    const float t = y - static_cast<float>(y0);
    for (std::uint32_t x = 0; x < breadth; ++x) {
      const std::uint8_t* a = src.at(y0, x);
      const std::uint8_t* b = src.at(y1, x);
      const std::size_t cx = vertical ? x : static_cast<std::size_t>(dest);
      const std::size_t cy = vertical ? static_cast<std::size_t>(dest) : x;
      std::uint8_t* out = &canvas.pixels[(cy * canvas.width + cx) * 4];
      for (int c = 0; c < 4; ++c) {
        const float v = std::round(t * b[c] + (1 - t) * a[c]);
        out[c] = static_cast<std::uint8_t>(std::min(v, 255.0f));
      }
    }
  }
}

std::size_t fill_blank_rows(RgbaImage& canvas) {
  const std::size_t row = std::size_t{canvas.width} * 4;
  std::optional<std::uint32_t> first_filled;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    if (!blank_line(canvas, y, true)) {
      first_filled = y;
      break;
    }
  }
  if (!first_filled) return 0;
  std::size_t filled = 0;
  const auto copy_row = [&](std::uint32_t from, std::uint32_t to) {
    std::copy_n(canvas.pixels.begin() + static_cast<std::ptrdiff_t>(from * row), row,
                canvas.pixels.begin() + static_cast<std::ptrdiff_t>(to * row));
    ++filled;
  };
  for (std::uint32_t y = 0; y < *first_filled; ++y) copy_row(*first_filled, y);
  std::uint32_t last_filled = *first_filled;
  for (std::uint32_t y = *first_filled + 1; y < canvas.height; ++y) {
    if (blank_line(canvas, y, true)) {
      copy_row(last_filled, y);
    } else {
      last_filled = y;
    }
  }
  if (filled > 0) orvane_utils::log::warn(kStitchTarget, "[Capture] scroll stitch filled {} blank row(s)", filled);
  return filled;
}

RgbaImage stitch_frames_with_overlaps(std::span<const RgbaView> frames, std::span<const align::AlignResult> overlaps,
                                      bool horizontal) {
  if (frames.empty()) return {};
  const bool vertical = !horizontal;
  const std::size_t usable_pairs = std::min(overlaps.size(), frames.size() - 1);
  std::size_t k = 0;
  double total = 0;
  while (k < usable_pairs && overlaps[k].verified()) {
    total += overlaps[k].disp;
    ++k;
  }

  const RgbaView& last = frames[k];
  const std::uint32_t tail = k > 0 ? overlaps[k - 1].tail : 0;
  const double rounded = std::round(total);
  const std::uint64_t r = !(rounded > 0) ? 0
                          : rounded >= 4294967295.0 ? 4294967295u
                                                    : static_cast<std::uint64_t>(rounded);
  const std::uint64_t along = std::min<std::uint64_t>(r + detail::sub_sat(extent_of(last, horizontal), tail), 4294967295u);
  RgbaImage canvas;
  if (vertical) {
    canvas.width = std::max<std::uint32_t>(frames[0].width, 1);
    canvas.height = std::max<std::uint32_t>(static_cast<std::uint32_t>(along), 1);
  } else {
    canvas.width = std::max<std::uint32_t>(static_cast<std::uint32_t>(along), 1);
    canvas.height = std::max<std::uint32_t>(frames[0].rows_held(), 1);
  }
  canvas.pixels.assign(std::size_t{canvas.width} * canvas.height * 4, 0);

  // The first frame as it is, clipped to the canvas.
  const RgbaView& f0 = frames[0];
  const std::uint32_t f0_rows = std::min(f0.rows_held(), canvas.height);
  const std::uint32_t f0_cols = std::min(f0.width, canvas.width);
  for (std::uint32_t y = 0; y < f0_rows; ++y) {
    std::copy_n(f0.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * f0.width * 4), std::size_t{f0_cols} * 4,
                canvas.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * canvas.width * 4));
  }
  std::vector<Placement> placements{{0, 0, 0, extent_of(f0, horizontal), 0.0f}};
  std::int64_t covered = extent_of(f0, horizontal);
  double cum = 0;
  for (std::size_t j = 0; j < k; ++j) {
    const RgbaView& g = frames[j + 1];
    const align::AlignResult& o = overlaps[j];
    cum += o.disp;
    const std::int64_t origin = round_i64(cum);
    const auto frac = static_cast<float>(cum - static_cast<double>(origin));
    const std::uint32_t extent = extent_of(g, horizontal);
    const std::uint32_t end = extent - std::min(extent, o.tail);
    const std::int64_t behind = std::max<std::int64_t>(covered - origin, 0);
    std::int64_t start = std::max<std::int64_t>(o.skip, behind);
    start = std::min<std::int64_t>(start, end);
    copy_lines_subpixel(canvas, g, static_cast<std::uint32_t>(start), end, origin, vertical, frac);
    covered = std::max<std::int64_t>(origin, 0) + end;
    placements.push_back({j + 1, origin, origin + o.skip, origin + end, frac});
  }
  if (k < usable_pairs) {
    orvane_utils::log::warn(kStitchTarget, "[Capture] scroll stitch stops at pair {} (hit={}% mad={})", k, overlaps[k].hit,
                            overlaps[k].mad);
  }

  const std::uint32_t lines = vertical ? canvas.height : canvas.width;
  std::size_t mended = 0;
  for (std::uint32_t i = 0; i < lines; ++i) {
    if (!blank_line(canvas, i, vertical)) continue;
    for (const Placement& p : placements) {
      if (p.content_start <= i && i < p.content_end) {
        const auto line = static_cast<std::uint32_t>(i - p.origin);
        copy_lines_subpixel(canvas, frames[p.frame], line, line + 1, p.origin, vertical, p.frac);
        ++mended;
        break;
      }
    }
  }
  if (mended > 0) {
    orvane_utils::log::warn(kStitchTarget, "[Capture] scroll stitch filled {} uncovered row(s) from earlier frames", mended);
  }
  fill_blank_rows(canvas);
  return canvas;
}

}  // namespace tvl_capture_encode::scroll
