#include "resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvl_capture_encode::detail {
namespace {

float kernel(Filter filter, float x) {
  const float a = std::fabs(x);
  if (filter == Filter::kTriangle) return a < 1.0f ? 1.0f - a : 0.0f;
  // Catmull-Rom: the cubic with B = 0, C = 0.5.
  if (a < 1.0f) return (1.5f * a - 2.5f) * a * a + 1.0f;
  if (a < 2.0f) return ((-0.5f * a + 2.5f) * a - 4.0f) * a + 2.0f;
  return 0.0f;
}

float support(Filter filter) { return filter == Filter::kTriangle ? 1.0f : 2.0f; }

// For each output position along one direction: the first source index it
// reads and its normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;  // into weights
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t in, std::uint32_t out, Filter filter) {
  Taps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.offset.resize(out);
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  const float sratio = std::max(ratio, 1.0f);
  const float reach = support(filter) * sratio;
  for (std::uint32_t o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - reach));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + reach));
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, std::int64_t{in} - 1);
    const std::int64_t right = std::clamp<std::int64_t>(hi, left + 1, std::int64_t{in});
    const float at = centre - 0.5f;
    taps.first[o] = static_cast<std::uint32_t>(left);
    taps.offset[o] = static_cast<std::uint32_t>(taps.weights.size());
    float sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = kernel(filter, (static_cast<float>(i) - at) / sratio);
      taps.weights.push_back(w);
      sum += w;
    }
    const auto n = static_cast<std::uint32_t>(right - left);
    taps.count[o] = n;
    if (sum != 0) {
      for (std::uint32_t k = 0; k < n; ++k) taps.weights[taps.offset[o] + k] /= sum;
    }
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  const float r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 255) return 255;
  return static_cast<std::uint8_t>(r);
}

}  // namespace

std::vector<std::uint8_t> resample(const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                                   std::size_t stride, unsigned channels, std::uint32_t out_width,
                                   std::uint32_t out_height, Filter filter) {
  const std::size_t out_row = std::size_t{out_width} * channels;
  std::vector<std::uint8_t> out(out_row * out_height, 0);
  if (out.empty() || width == 0 || height == 0) return out;

  // Along the columns: height → out_height, every source column.
  const Taps vt = make_taps(height, out_height, filter);
  const std::size_t mid_row = std::size_t{width} * channels;
  std::vector<float> mid(mid_row * out_height);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    float* dst = mid.data() + std::size_t{y} * mid_row;
    std::fill(dst, dst + mid_row, 0.0f);
    const float* w = vt.weights.data() + vt.offset[y];
    for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
      const std::uint8_t* row = src + std::size_t{vt.first[y] + k} * stride;
      const float wk = w[k];
      for (std::size_t i = 0; i < mid_row; ++i) dst[i] += wk * static_cast<float>(row[i]);
    }
  }

  // Along the rows: width → out_width.
  const Taps ht = make_taps(width, out_width, filter);
  float acc[4];
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const float* row = mid.data() + std::size_t{y} * mid_row;
    std::uint8_t* dst = out.data() + std::size_t{y} * out_row;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      std::fill(acc, acc + channels, 0.0f);
      const float* w = ht.weights.data() + ht.offset[x];
      const float* p = row + std::size_t{ht.first[x]} * channels;
      for (std::uint32_t k = 0; k < ht.count[x]; ++k, p += channels) {
        for (unsigned c = 0; c < channels; ++c) acc[c] += w[k] * p[c];
      }
      for (unsigned c = 0; c < channels; ++c) dst[std::size_t{x} * channels + c] = to_byte(acc[c]);
    }
  }
  return out;
}

std::uint32_t scaled_side(double side) {
  const double r = std::round(side);
  if (!(r >= 1)) return 1;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(r);
}

}  // namespace tvl_capture_encode::detail
