#pragma once

// The aligner's stages, each a pure function, in the order align_frames
// runs them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lines.h"
#include "tvl_capture_encode/align.h"

namespace tvl_capture_encode::detail {

// One byte a line of the common extent: 1 when the line changed between
// the frames (mean luminance difference above 8 over the breadth less its
// margins).
std::vector<std::uint8_t> changed_lines_mask(const Lines& previous, const Lines& current);

struct Bands {
  std::uint32_t skip = 0;
  std::uint32_t tail = 0;
};
// The static lines at the start and the end, each at most a third of the
// lines; none unless at least a third of the lines changed.
Bands static_bands(std::span<const std::uint8_t> mask);

// Entry 0 is 0; entry i the mean edge strength between lines i − 1 and i.
std::vector<float> line_gradient_profile(const Lines& crop);

// N[k] for k = 0 … l − minimum: the Pearson correlation of a[k …] against
// b[0 …] over the l − k lines they share.
std::vector<double> correlation_curve(std::span<const float> a, std::span<const float> b, std::uint32_t l,
                                      std::uint32_t minimum);

// The best separated peaks of the curve, at most 7: local peaks by value, 8
// lines apart, then the global maximum if it is apart from them all.
std::vector<std::uint32_t> curve_candidates(std::span<const double> curve);

struct AlignCandidate {
  double disp = 0;
  double score = 0;
  double hit = 0;
  double mad = 255;
  std::uint64_t samples = 0;
};

// With a hint above 1: the candidates within max(0.25 h, 8) of it, when one
// of them has 200 samples; all of them otherwise.
std::vector<AlignCandidate> candidates_near_hint(std::span<const AlignCandidate> all, std::optional<double> hint);

// Among those with 200 samples the lowest mad (then the higher score, then
// the earlier); when none has, the highest score (then the later).
AlignCandidate pick_best_candidate(std::span<const AlignCandidate> candidates);

// min(max(round(0.12 l), 60), l − 1, 180).
std::uint32_t template_length(std::uint32_t l);

struct Window {
  std::uint32_t start = 0;
  double variance = 0;
};
// The window of t profile entries, starting below `limit` − t + 1, with the
// greatest variance among those where four fifths of the lines changed (or
// among all when none qualifies).
Window most_textured_window(std::span<const float> profile, std::span<const std::uint8_t> mask, std::uint32_t t,
                            std::uint32_t limit);

}  // namespace tvl_capture_encode::detail
