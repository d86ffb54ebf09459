#include "shift_verify.h"

#include <cmath>
#include <limits>

namespace tvl_capture_encode::detail {
namespace {

std::uint32_t cross_stride(std::uint32_t breadth) { return std::max<std::uint32_t>(breadth / 160, 1); }

// Whether line y shifted to p lies inside the common extent.
bool usable(double p, std::uint32_t extent) {
  return !std::isnan(p) && p >= 0 && std::ceil(p) < static_cast<double>(extent);
}

}  // namespace

std::array<float, 3> sample_along_axis(const Lines& frame, std::uint32_t cross, double p) {
  const std::uint32_t n = frame.extent();
  const std::uint32_t last = n == 0 ? 0 : n - 1;
  const double f = std::floor(p);
  std::uint32_t l0 = 0;
  if (f >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    l0 = std::numeric_limits<std::uint32_t>::max();
  } else if (f > 0) {
    l0 = static_cast<std::uint32_t>(f);
  }
  l0 = std::min(l0, last);
  const std::uint32_t l1 = std::min(l0 + 1, last);
  const auto t = static_cast<float>(std::clamp(p - f, 0.0, 1.0));
  const std::uint8_t* a = frame.at(l0, cross);
  const std::uint8_t* b = frame.at(l1, cross);
  return {a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t};
}

Verification verify_shift(const Lines& previous, const Lines& current, std::uint32_t start, std::uint32_t end,
                          double shift) {
  const std::uint32_t extent = std::min(previous.extent(), current.extent());
  const std::uint32_t breadth = std::min(previous.breadth(), current.breadth());
  const std::uint32_t first = std::max<std::uint32_t>(start, 1);
  const std::uint32_t stop = std::min(end, extent);
  if (first >= stop) return {};
  const std::uint32_t k = cross_stride(breadth);
  std::uint64_t samples = 0;
  std::uint64_t hits = 0;
  double sum = 0;
  for (std::uint32_t y = first; y < stop; ++y) {
    const double p = y + shift;
    if (!usable(p, extent)) continue;
    for (std::uint32_t x = 0; x < breadth; x += k) {
      const std::uint8_t* here = current.at(y, x);
      const float g = std::fabs(static_cast<float>(luminance(here) - luminance(current.at(y - 1, x))));
      if (g < 16) continue;
      const auto s = sample_along_axis(previous, x, p);
      const float e = std::fabs(s[0] - here[0]) + std::fabs(s[1] - here[1]) + std::fabs(s[2] - here[2]);
      ++samples;
      if (e <= (g * 0.4f) * 3.0f + 40.0f) ++hits;
      sum += static_cast<double>(e) / 3.0;
    }
  }
  if (samples == 0) return {};
  return {static_cast<double>(hits) * 100.0 / static_cast<double>(samples), sum / static_cast<double>(samples),
          samples};
}

double shift_mad(const Lines& previous, const Lines& current, std::uint32_t start, std::uint32_t end, double shift) {
  const std::uint32_t extent = std::min(previous.extent(), current.extent());
  const std::uint32_t breadth = std::min(previous.breadth(), current.breadth());
  const std::uint32_t first = std::max<std::uint32_t>(start, 1);
  const std::uint32_t stop = std::min(end, extent);
  const std::uint32_t k = cross_stride(breadth);
  double sum = 0;
  std::uint64_t count = 0;
  for (std::uint32_t y = first; y < stop; ++y) {
    const double p = y + shift;
    if (!usable(p, extent)) continue;
    for (std::uint32_t x = 0; x < breadth; x += k) {
      const std::uint8_t* here = current.at(y, x);
      const auto s = sample_along_axis(previous, x, p);
      sum += static_cast<double>(std::fabs(s[0] - here[0]));
      sum += static_cast<double>(std::fabs(s[1] - here[1]));
      sum += static_cast<double>(std::fabs(s[2] - here[2]));
      count += 3;
    }
  }
  if (count == 0) return std::numeric_limits<double>::max();
  return sum / static_cast<double>(count);
}

Refined refine_shift(const Lines& previous, const Lines& current, std::uint32_t start, std::uint32_t length,
                     double d) {
  const double up = std::ceil(std::max(d, 0.0));
  const std::uint32_t c = up >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                              ? std::numeric_limits<std::uint32_t>::max()
                              : static_cast<std::uint32_t>(up);
  const std::uint32_t overlap = sub_sat(length, c);
  std::uint64_t begin = start;
  std::uint64_t end = std::uint64_t{start} + overlap;
  if (overlap > 400) {
    const std::uint32_t half = overlap / 2;
    begin = std::uint64_t{start} + half - 200;
    end = std::uint64_t{start} + half + 200;
  }
  if (end < begin + 8) end = begin + 8;
  const auto lo = static_cast<std::uint32_t>(std::min<std::uint64_t>(begin, UINT32_MAX));
  const auto hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX));

  double best = d;
  double value = shift_mad(previous, current, lo, hi, d);
  const auto consider = [&](double o) {
    if (std::fabs(o) < 3 || std::fabs(o - best) <= 1e-9) return;
    const double m = shift_mad(previous, current, lo, hi, o);
    // A tie goes to the offset nearer the starting shift, then to the
    // first found.
    if (m < value - 1e-9 || (std::fabs(m - value) <= 1e-9 && std::fabs(o - d) < std::fabs(best - d))) {
      value = m;
      best = o;
    }
  };
  const double coarse_end = d + 1.5 + 1e-9;
  for (double o = d - 1.5; o <= coarse_end; o += 0.5) consider(o);
  const double centre = best;
  const double fine_end = centre + 0.5 + 1e-9;
  for (double o = centre - 0.5; o <= fine_end; o += 0.1) consider(o);
  return {best, verify_shift(previous, current, lo, hi, best)};
}

}  // namespace tvl_capture_encode::detail
