#include "ncc.h"

#include <cmath>
#include <limits>
#include <vector>

#include "resample.h"

namespace tvl_capture_encode::detail {
namespace {

// An 8-bit luma picture, lines by cross positions.
struct LumaGrid {
  std::uint32_t lines = 0;
  std::uint32_t cross = 0;
  std::vector<float> values;
  float at(std::uint32_t line, std::uint32_t c) const { return values[std::size_t{line} * cross + c]; }
};

LumaGrid luma_grid(const Lines& src, std::uint32_t lines, std::uint32_t cross_from, std::uint32_t cross_count) {
  LumaGrid g{lines, cross_count, std::vector<float>(std::size_t{lines} * cross_count)};
  for (std::uint32_t l = 0; l < lines; ++l) {
    for (std::uint32_t c = 0; c < cross_count; ++c) {
      g.values[std::size_t{l} * cross_count + c] = luma8(src.at(l, cross_from + c));
    }
  }
  return g;
}

// A picture resized with the linear filter, owning its pixels.
struct Resized {
  std::vector<std::uint8_t> pixels;
  Lines lines;
};

std::uint32_t round_side(double v) { return scaled_side(v); }

Resized shrink(const Lines& src, double s) {
  Resized out;
  const std::uint32_t w = round_side(src.plane.width / s);
  const std::uint32_t h = round_side(src.plane.height / s);
  out.pixels = resample(src.plane.data, src.plane.width, src.plane.height, src.plane.stride, 4, w, h, Filter::kTriangle);
  out.lines = {Plane{out.pixels.data(), w, h, std::size_t{w} * 4}, src.vertical};
  return out;
}

std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::uint32_t margin_of(std::uint32_t breadth) {
  if (breadth < 64) return 0;
  if (breadth < 80) return 4;
  return breadth / 20;
}

Score ncc_score(const Lines& a, const Lines& b, std::uint32_t o, std::uint32_t n) {
  if (n == 0) return {};
  const std::uint32_t breadth = std::min(a.breadth(), b.breadth());
  if (breadth == 0) return {};
  const std::uint32_t m = margin_of(breadth);
  const std::uint32_t e = std::max(sub_sat(breadth, m), m + 1);
  const std::uint32_t span = e - m;
  const std::uint32_t step = span > 400 ? 2 : 1;
  std::uint32_t lines = std::min(n, b.extent());
  lines = std::min<std::uint32_t>(lines, sub_sat(a.extent(), o));

  std::uint64_t count = 0;
  double sum_a = 0;
  double sum_c = 0;
  for (std::uint32_t i = 0; i < lines; ++i) {
    for (std::uint32_t x = m; x < e; x += step) {
      sum_a += luminance(a.at(o + i, x));
      sum_c += luminance(b.at(i, x));
      ++count;
    }
  }
  if (count < 16) return {};
  const double mean_a = sum_a / static_cast<double>(count);
  const double mean_c = sum_c / static_cast<double>(count);
  double sac = 0;
  double saa = 0;
  double scc = 0;
  for (std::uint32_t i = 0; i < lines; ++i) {
    for (std::uint32_t x = m; x < e; x += step) {
      const double da = luminance(a.at(o + i, x)) - mean_a;
      const double dc = luminance(b.at(i, x)) - mean_c;
      sac += da * dc;
      saa += da * da;
      scc += dc * dc;
    }
  }
  const double den = std::sqrt(saa * scc);
  const double score = den < 1e-6 ? 0.0 : std::clamp(sac / den, -1.0, 1.0);
  return {score, scc / static_cast<double>(count)};
}

std::uint32_t pick_overlap_peak(std::span<const float> curve, std::uint32_t argmax, float max) {
  const std::size_t n = curve.size();
  if (n == 0) return 0;
  const auto last = static_cast<std::size_t>(std::min<double>(std::round(0.55 * static_cast<double>(n - 1)),
                                                              static_cast<double>(n - 1)));
  const float minus_inf = -std::numeric_limits<float>::infinity();
  const auto peak = [&](std::size_t i) {
    const float before = i > 0 ? curve[i - 1] : minus_inf;
    const float after = i + 1 < n ? curve[i + 1] : minus_inf;
    return curve[i] >= before && curve[i] >= after;
  };
  const auto thr = static_cast<float>(0.98 * max);
  float best = minus_inf;
  for (std::size_t i = 3; i <= last; ++i) {
    if (peak(i)) best = std::max(best, curve[i]);
  }
  if (best >= thr) {
    const auto thr2 = static_cast<float>(0.995 * best);
    for (std::size_t i = 3; i <= last; ++i) {
      if (peak(i) && curve[i] >= thr && curve[i] >= thr2) return static_cast<std::uint32_t>(i);
    }
  }
  return static_cast<std::uint32_t>(std::min<std::size_t>(argmax, n - 1));
}

std::uint32_t ncc_search(const Lines& a, const Lines& b, std::uint32_t t) {
  const std::uint32_t breadth = std::min(a.breadth(), b.breadth());
  if (breadth == 0 || t == 0 || t > b.extent() || a.extent() < t) return 0;
  const std::uint32_t m = margin_of(breadth);
  const std::uint32_t inner = sub_sat(breadth, 2 * m);
  const std::uint32_t tw = inner >= 9 ? inner : 8;

  const std::uint32_t sx = std::min(m, a.breadth());
  const LumaGrid search = luma_grid(a, a.extent(), sx, std::min(a.breadth() - sx, tw));
  const std::uint32_t px = std::min(m, b.breadth());
  const LumaGrid templ = luma_grid(b, std::min(t, b.extent()), px, std::min(b.breadth() - px, tw));
  // A template larger than the search picture (breadths that differ, the
  // narrower under 8) has no placement.
  if (templ.lines > search.lines || templ.cross > search.cross || templ.values.empty()) return 0;

  float templ_energy = 0;
  for (const float v : templ.values) templ_energy += v * v;
  const std::uint32_t line_offsets = search.lines - templ.lines + 1;
  const std::uint32_t cross_offsets = search.cross - templ.cross + 1;
  const auto score_at = [&](std::uint32_t dl, std::uint32_t dc) {
    float cross_sum = 0;
    float energy = 0;
    for (std::uint32_t l = 0; l < templ.lines; ++l) {
      const float* s = &search.values[std::size_t{dl + l} * search.cross + dc];
      const float* p = &templ.values[std::size_t{l} * templ.cross];
      for (std::uint32_t c = 0; c < templ.cross; ++c) {
        cross_sum += s[c] * p[c];
        energy += s[c] * s[c];
      }
    }
    const float den = energy * templ_energy;
    return den == 0 ? 0.0f : cross_sum / std::sqrt(den);
  };

  std::vector<float> curve(line_offsets, -std::numeric_limits<float>::infinity());
  std::vector<float> scores(std::size_t{line_offsets} * cross_offsets);
  for (std::uint32_t dl = 0; dl < line_offsets; ++dl) {
    for (std::uint32_t dc = 0; dc < cross_offsets; ++dc) {
      const float r = score_at(dl, dc);
      scores[std::size_t{dl} * cross_offsets + dc] = r;
      curve[dl] = std::max(curve[dl], r);
    }
  }
  // The global maximum in the picture's own scan order, rows from the top
  // and each left to right, the first on ties: in vertical mode rows are
  // line offsets, in horizontal mode cross offsets.
  std::uint32_t arg = 0;
  float best = -std::numeric_limits<float>::infinity();
  const std::uint32_t outer = a.vertical ? line_offsets : cross_offsets;
  const std::uint32_t inner_count = a.vertical ? cross_offsets : line_offsets;
  for (std::uint32_t i = 0; i < outer; ++i) {
    for (std::uint32_t j = 0; j < inner_count; ++j) {
      const std::uint32_t dl = a.vertical ? i : j;
      const std::uint32_t dc = a.vertical ? j : i;
      const float r = scores[std::size_t{dl} * cross_offsets + dc];
      if (r > best) {
        best = r;
        arg = dl;
      }
    }
  }
  return pick_overlap_peak(curve, arg, best);
}

Overlap find_overlap_ncc(const Lines& a, const Lines& b, std::uint32_t t) {
  const std::uint32_t breadth = std::min(a.breadth(), b.breadth());
  if (breadth == 0 || t > b.extent() || a.extent() < t) return {};
  if (ncc_score(b, b, 0, t).variance < 48) return {};
  const double s = std::max(
      static_cast<double>(std::max({a.extent(), b.extent(), breadth})) / 320.0, 1.0);
  const std::uint32_t maxoff = sub_sat(a.extent(), t);

  std::uint32_t centre = 0;
  std::int64_t radius = 3;
  if (s <= 1) {
    centre = ncc_search(a, b, t);
  } else {
    const Resized small_a = shrink(a, s);
    const Resized small_b = shrink(b, s);
    const std::uint32_t small_t =
        std::min({std::max<std::uint32_t>(round_u32(t / s), 8), small_b.lines.extent(), small_a.lines.extent()});
    const std::uint32_t coarse = ncc_search(small_a.lines, small_b.lines, small_t);
    centre = std::min(sub_sat(a.extent(), 1), round_u32(coarse * s));
    const auto wide = static_cast<std::int64_t>(std::ceil(2 * s));
    radius = wide < 4 ? 3 : wide;
  }
  Overlap best{std::min(centre, maxoff), 0};
  best.score = ncc_score(a, b, best.position, t).score;
  for (std::int64_t d = -radius; d <= radius; ++d) {
    const std::int64_t q = std::int64_t{centre} + d;
    if (q < 0 || q > maxoff) continue;
    const double score = ncc_score(a, b, static_cast<std::uint32_t>(q), t).score;
    if (score > best.score) best = {static_cast<std::uint32_t>(q), score};
  }
  return best;
}

}  // namespace tvl_capture_encode::detail
