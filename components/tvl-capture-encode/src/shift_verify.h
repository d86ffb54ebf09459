#pragma once

// How well a proposed shift maps the earlier frame onto the later one, and
// its polishing to a tenth of a line. Only lines where the later frame has
// an edge across the scroll axis are sampled, so flat backgrounds neither
// help nor hurt a shift. Pure functions of the two frames.

#include <array>
#include <cstdint>

#include "lines.h"

namespace tvl_capture_encode::detail {

struct Verification {
  double hit = 0;    // percent of the samples that matched
  double mad = 255;  // mean absolute channel difference of the samples
  std::uint64_t samples = 0;
};

// The colour at cross position `cross` and fractional line p, linear
// between the two whole lines around it (clamped to the frame).
std::array<float, 3> sample_along_axis(const Lines& frame, std::uint32_t cross, double p);

// Lines start … end − 1 of `current` against `previous` shifted by `shift`.
Verification verify_shift(const Lines& previous, const Lines& current, std::uint32_t start, std::uint32_t end,
                          double shift);

// The mean absolute channel difference over the same samples without the
// edge test; the largest finite double when there is none.
double shift_mad(const Lines& previous, const Lines& current, std::uint32_t start, std::uint32_t end, double shift);

struct Refined {
  double shift = 0;
  Verification verification;
};

// `d` moved to the best of d ± 1.5 in halves, then ± 0.5 in tenths, over at
// most 400 lines in the middle of the overlap; never to a shift below 3
// lines.
Refined refine_shift(const Lines& previous, const Lines& current, std::uint32_t start, std::uint32_t length,
                     double d);

}  // namespace tvl_capture_encode::detail
