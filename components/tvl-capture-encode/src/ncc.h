#pragma once

// Where a strip of T lines of the later frame (the template frame's first
// lines) lies in the earlier frame: a template match over the whole
// searched frame at reduced resolution finds the approximate line, and a
// mean-subtracted normalised cross-correlation at full resolution refines
// it within a few lines. A strip without texture, or frames too small for
// it, give no answer: position 0 with score 0.

#include <cstdint>
#include <span>
#include <utility>

#include "lines.h"

namespace tvl_capture_encode::detail {

// Cross positions left out at each side of a breadth.
std::uint32_t margin_of(std::uint32_t breadth);

struct Score {
  double score = 0;     // −1 … 1
  double variance = 0;  // population variance of B's samples
};

// Lines o … o + n − 1 of `a` against lines 0 … n − 1 of `b`.
Score ncc_score(const Lines& a, const Lines& b, std::uint32_t o, std::uint32_t n);

// The coarse line: a template match of b's first t lines (its central
// breadth) in a, by cross-correlation without mean subtraction, and the
// peak chosen by pick_overlap_peak.
std::uint32_t ncc_search(const Lines& a, const Lines& b, std::uint32_t t);

// An early local peak (within the first 55 % of the curve) that reaches
// 98 % of the best value wins over a stronger one further away; the first
// that reaches 99.5 % of the strongest early peak; else the global maximum.
std::uint32_t pick_overlap_peak(std::span<const float> curve, std::uint32_t argmax, float max);

struct Overlap {
  std::uint32_t position = 0;
  double score = 0;
};

// The line of `a` where `b`'s first t lines match best, and the score there.
Overlap find_overlap_ncc(const Lines& a, const Lines& b, std::uint32_t t);

}  // namespace tvl_capture_encode::detail
