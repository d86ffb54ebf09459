#include "tvl_capture_encode/align.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "align_steps.h"
#include "ncc.h"
#include "shift_verify.h"

namespace tvl_capture_encode::detail {

std::vector<std::uint8_t> changed_lines_mask(const Lines& previous, const Lines& current) {
  const std::uint32_t extent = std::min(previous.extent(), current.extent());
  const std::uint32_t breadth = std::min(previous.breadth(), current.breadth());
  std::uint32_t a = 0;
  std::uint32_t b = breadth;
  if (breadth >= 80) {
    a = breadth / 20;
    b = breadth - breadth / 20;
  } else if (breadth >= 64) {
    a = 4;
    b = breadth - 4;
  }
  const std::uint32_t step = b - a > 400 ? 2 : 1;
  std::vector<std::uint8_t> mask(extent);
  for (std::uint32_t i = 0; i < extent; ++i) {
    double sum = 0;
    std::uint32_t count = 0;
    for (std::uint32_t x = a; x < b; x += step) {
      sum += std::fabs(luminance(previous.at(i, x)) - luminance(current.at(i, x)));
      ++count;
    }
    const double value = count == 0 ? 255.0 : sum / count;
    mask[i] = value > 8 ? 1 : 0;
  }
  return mask;
}

Bands static_bands(std::span<const std::uint8_t> mask) {
  const auto n = static_cast<std::uint32_t>(mask.size());
  const auto changed = static_cast<std::uint32_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
  if (n < 32 || 3 * std::uint64_t{changed} < n) return {};
  const std::uint32_t third = n / 3;
  Bands bands;
  bands.skip = third;
  for (std::uint32_t i = 0; i < third; ++i) {
    if (mask[i] == 1) {
      bands.skip = i;
      break;
    }
  }
  while (bands.tail < third && mask[n - 1 - bands.tail] == 0) ++bands.tail;
  return bands;
}

std::vector<float> line_gradient_profile(const Lines& crop) {
  const std::uint32_t n = crop.extent();
  const std::uint32_t breadth = crop.breadth();
  const std::uint32_t s = std::max<std::uint32_t>(breadth / 128, 1);
  std::vector<float> profile(n, 0.0f);
  for (std::uint32_t i = 1; i < n; ++i) {
    float sum = 0;
    std::uint32_t count = 0;
    for (std::uint32_t x = 0; x < breadth; x += s) {
      sum += std::fabs(static_cast<float>(luminance(crop.at(i, x)) - luminance(crop.at(i - 1, x))));
      ++count;
    }
    profile[i] = count == 0 ? 0.0f : sum / static_cast<float>(count);
  }
  return profile;
}

std::vector<double> correlation_curve(std::span<const float> a, std::span<const float> b, std::uint32_t l,
                                      std::uint32_t minimum) {
  std::vector<double> pa(l + 1, 0.0), qa(l + 1, 0.0), pb(l + 1, 0.0), qb(l + 1, 0.0);
  for (std::uint32_t i = 0; i < l; ++i) {
    pa[i + 1] = pa[i] + a[i];
    qa[i + 1] = qa[i] + double{a[i]} * a[i];
    pb[i + 1] = pb[i] + b[i];
    qb[i + 1] = qb[i] + double{b[i]} * b[i];
  }
  std::vector<double> curve(l - minimum + 1, 0.0);
  for (std::uint32_t k = 0; k + minimum <= l; ++k) {
    const std::uint32_t o = l - k;
    const double on = o;
    const double mean_a = (pa[l] - pa[k]) / on;
    const double var_a = (qa[l] - qa[k]) / on - mean_a * mean_a;
    const double mean_b = pb[o] / on;
    const double var_b = qb[o] / on - mean_b * mean_b;
    const double den = std::sqrt(std::max(var_a, 0.0) * std::max(var_b, 0.0)) * on;
    if (den < 1e-9) continue;
    double sum = 0;
    for (std::uint32_t j = 0; j < o; ++j) sum += (a[k + j] - mean_a) * (b[j] - mean_b);
    curve[k] = std::clamp(sum / den, -1.0, 1.0);
  }
  return curve;
}

std::vector<std::uint32_t> curve_candidates(std::span<const double> curve) {
  const auto n = static_cast<std::uint32_t>(curve.size());
  std::vector<std::uint32_t> peaks;
  for (std::uint32_t k = 0; k < n; ++k) {
    const bool rises = k == 0 || curve[k] > curve[k - 1];
    const bool falls = k + 1 == n || curve[k] > curve[k + 1];
    if (rises && falls) peaks.push_back(k);
  }
  std::stable_sort(peaks.begin(), peaks.end(), [&](std::uint32_t x, std::uint32_t y) { return curve[x] > curve[y]; });
  const auto apart = [](const std::vector<std::uint32_t>& kept, std::uint32_t k) {
    return std::all_of(kept.begin(), kept.end(), [k](std::uint32_t q) { return (k > q ? k - q : q - k) >= 8; });
  };
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t k : peaks) {
    if (kept.size() == 6) break;
    if (apart(kept, k)) kept.push_back(k);
  }
  if (n > 0) {
    std::uint32_t top = 0;
    for (std::uint32_t k = 1; k < n; ++k) {
      if (curve[k] >= curve[top]) top = k;
    }
    if (apart(kept, top)) kept.push_back(top);
  }
  return kept;
}

std::vector<AlignCandidate> candidates_near_hint(std::span<const AlignCandidate> all, std::optional<double> hint) {
  if (!hint || !(*hint > 1)) return {all.begin(), all.end()};
  const double h = *hint;
  const double window = std::max(0.25 * h, 8.0);
  std::vector<AlignCandidate> near;
  for (const auto& c : all) {
    if (std::fabs(c.disp - h) <= window) near.push_back(c);
  }
  const bool trusted = std::any_of(near.begin(), near.end(), [](const AlignCandidate& c) { return c.samples >= 200; });
  if (!trusted) return {all.begin(), all.end()};
  return near;
}

AlignCandidate pick_best_candidate(std::span<const AlignCandidate> candidates) {
  const AlignCandidate* best = nullptr;
  for (const auto& c : candidates) {
    if (c.samples < 200) continue;
    if (best == nullptr || c.mad < best->mad || (c.mad == best->mad && c.score > best->score)) best = &c;
  }
  if (best != nullptr) return *best;
  for (const auto& c : candidates) {
    if (best == nullptr || c.score >= best->score) best = &c;
  }
  return best != nullptr ? *best : AlignCandidate{};
}

std::uint32_t template_length(std::uint32_t l) {
  const auto twelfth = static_cast<std::uint32_t>(std::round(0.12 * l));
  return std::min({std::max<std::uint32_t>(twelfth, 60), sub_sat(l, 1), std::uint32_t{180}});
}

Window most_textured_window(std::span<const float> profile, std::span<const std::uint8_t> mask, std::uint32_t t,
                            std::uint32_t limit) {
  const auto size = static_cast<std::uint32_t>(profile.size());
  const std::uint32_t n = std::min(size, limit);
  const auto variance = [&](std::uint32_t from) {
    double sum = 0;
    double squares = 0;
    for (std::uint32_t i = from; i < from + t; ++i) {
      sum += profile[i];
      squares += double{profile[i]} * profile[i];
    }
    const double mean = sum / t;
    return std::max(0.0, squares / t - mean * mean);
  };
  if (n < t || t == 0) return {0, (size >= t && t > 0) ? variance(0) : 0.0};

  std::vector<double> sums(n + 1, 0.0), squares(n + 1, 0.0);
  std::vector<std::uint32_t> changed(n + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    sums[i + 1] = sums[i] + profile[i];
    squares[i + 1] = squares[i] + double{profile[i]} * profile[i];
    // A line past the mask counts as changed.
    changed[i + 1] = changed[i] + (i < mask.size() ? mask[i] : 1u);
  }
  const std::uint32_t needed = 4 * t / 5;
  std::optional<Window> valid;
  Window any{0, -1};
  for (std::uint32_t j = 0; j + t <= n; ++j) {
    const double mean = (sums[j + t] - sums[j]) / t;
    const double var = std::max(0.0, (squares[j + t] - squares[j]) / t - mean * mean);
    if (var > any.variance) any = {j, var};
    if (changed[j + t] - changed[j] >= needed && (!valid || var > valid->variance)) valid = Window{j, var};
  }
  return valid ? *valid : any;
}

}  // namespace tvl_capture_encode::detail

namespace tvl_capture_encode::align {
namespace {

using detail::Lines;

struct Crop {
  Lines lines;
  std::uint32_t count = 0;
};

Crop crop_of(const Lines& frame, detail::Bands bands) {
  const std::uint32_t h = frame.extent();
  const std::uint32_t y0 = std::min(detail::sub_sat(h, 1), bands.skip);
  const std::uint32_t count =
      std::min(h - y0, std::max<std::uint32_t>(detail::sub_sat(detail::sub_sat(h, bands.skip), bands.tail), 1));
  return {frame.crop(y0, count), count};
}

AlignResult with_bands(AlignResult r, detail::Bands bands) {
  r.skip = bands.skip;
  r.tail = bands.tail;
  return r;
}

// The refined shift with its verification, scored by the search that found
// it.
AlignResult refined_result(const detail::Refined& refined, double score, detail::Bands bands) {
  AlignResult r;
  r.disp = refined.shift;
  r.score = score;
  r.mad = refined.verification.mad;
  r.hit = refined.verification.hit;
  r.samples = refined.verification.samples;
  return with_bands(r, bands);
}

// The template search: a textured strip of the later frame found in the
// earlier one, then refined.
AlignResult align_by_template(const Lines& previous, const Lines& current, std::span<const std::uint8_t> mask,
                              detail::Bands bands, std::uint32_t l) {
  const Crop a = crop_of(previous, bands);
  const Crop b = crop_of(current, bands);
  const std::uint32_t t = detail::template_length(l);
  const std::vector<float> profile = detail::line_gradient_profile(b.lines);
  const std::span<const std::uint8_t> slice =
      bands.skip < mask.size() ? mask.subspan(bands.skip, std::min<std::size_t>(l, mask.size() - bands.skip))
                               : std::span<const std::uint8_t>{};
  const detail::Window early = detail::most_textured_window(profile, slice, t, std::max(t, l / 5));
  const detail::Window late = detail::most_textured_window(profile, slice, t, detail::sub_sat(l, t));
  const std::uint32_t start = (early.variance < 0.2 * late.variance && late.variance > 0) ? late.start : early.start;
  const Lines strip = b.lines.crop(start, b.count - std::min(start, b.count));
  const detail::Overlap found = detail::find_overlap_ncc(a.lines, strip, t);
  const double d = std::max(static_cast<double>(found.position) - static_cast<double>(start), 0.0);
  const detail::Refined refined = detail::refine_shift(previous, current, bands.skip, l, d);
  return refined_result(refined, found.score, bands);
}

}  // namespace

AlignResult align_frames(RgbaView previous_view, RgbaView current_view, bool vertical, std::optional<double> hint) {
  const Lines previous{detail::Plane::of(previous_view), vertical};
  const Lines current{detail::Plane::of(current_view), vertical};
  if (previous.plane.width == 0 || previous.plane.height == 0 || current.plane.width == 0 ||
      current.plane.height == 0) {
    return {};
  }
  const std::vector<std::uint8_t> mask = detail::changed_lines_mask(previous, current);
  const detail::Bands bands = detail::static_bands(mask);
  const Crop a = crop_of(previous, bands);
  const Crop b = crop_of(current, bands);
  const std::uint32_t l = std::min(a.count, b.count);
  if (l < 48) return with_bands({}, bands);

  const std::vector<float> pa = detail::line_gradient_profile(a.lines);
  const std::vector<float> pb = detail::line_gradient_profile(b.lines);
  const std::uint32_t minimum = std::max<std::uint32_t>(l / 4, 48);
  if (l <= minimum) return align_by_template(previous, current, mask, bands, l);

  const std::vector<double> curve = detail::correlation_curve(pa, pb, l, minimum);
  const std::uint32_t last_k = l - minimum;
  std::vector<detail::AlignCandidate> candidates;
  for (const std::uint32_t k : detail::curve_candidates(curve)) {
    double disp = k;
    if (k >= 1 && k + 1 <= last_k) {
      const double bend = curve[k - 1] - 2 * curve[k] + curve[k + 1];
      if (std::fabs(bend) >= 1e-12) {
        disp = k + std::clamp(0.5 * (curve[k - 1] - curve[k + 1]) / bend, -0.5, 0.5);
      }
    }
    const double up = std::ceil(disp);
    const double overlap = std::max(static_cast<double>(l) - up, 0.0);
    if (overlap <= 8) continue;
    const auto end = static_cast<std::uint32_t>(bands.skip + overlap);
    const detail::Verification v = detail::verify_shift(previous, current, bands.skip, end, disp);
    candidates.push_back({disp, curve[k], v.hit, v.mad, v.samples});
  }
  if (candidates.empty()) return align_by_template(previous, current, mask, bands, l);

  const auto chosen_from = detail::candidates_near_hint(candidates, hint);
  const detail::AlignCandidate chosen = detail::pick_best_candidate(chosen_from);
  const detail::Refined refined = detail::refine_shift(previous, current, bands.skip, l, chosen.disp);
  const AlignResult r = refined_result(refined, chosen.score, bands);
  if (r.verified()) return r;
  // Unverified, the refined candidate is no answer a caller can use: the
  // template search's result stands, verified or not. Keeping the candidate
  // whenever the search's hit was no higher made callers reject frames that
  // the search had aligned.
  return align_by_template(previous, current, mask, bands, l);
}

}  // namespace tvl_capture_encode::align
