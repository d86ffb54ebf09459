#pragma once

// By how many lines the content moved between two successive frames of a
// scrolling capture, and whether that answer can be trusted. Lines are rows
// when scrolling vertically and columns when scrolling horizontally; line
// y of the later frame shows what line y + disp of the earlier one showed.
//
// The static bands (lines equal in both frames, at most a third at either
// end) are cut off; the frames are reduced to a profile of edge strength a
// line and the profiles correlated for every admissible shift; the best
// separated peaks are refined to a fraction of a line and verified on the
// frames' edges, one is chosen (near an expected shift when the caller
// gives one) and refined to a tenth of a line. When that is not verified,
// a textured strip of the later frame is found in the earlier one by
// normalised cross-correlation instead, and that result is returned.
//
// Frames are only read; nothing is kept between calls, so any number of
// pairs may be aligned at once on different threads. Frames of different
// sizes are compared over their common extent.

#include <cstdint>
#include <optional>

#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode::align {

struct AlignResult {
  double disp = 0;   // the shift in lines, never negative, fractional
  double score = 0;  // the correlation of the chosen match
  double mad = 255;  // mean absolute channel difference of the verification samples (255: none)
  double hit = 0;    // percentage of verification samples that matched
  std::uint64_t samples = 0;
  std::uint32_t skip = 0;  // static lines cut from the start of both frames
  std::uint32_t tail = 0;  // and from their end

  // What every caller trusts: at least 200 samples of which 60 % matched.
  bool verified() const { return samples >= 200 && hit >= 60; }
  friend bool operator==(const AlignResult&, const AlignResult&) = default;
};

// The whole procedure; `hint` is the expected shift (ignored when 1 or
// less). A frame of width or height 0 gives the zero result (disp 0, score
// 0, mad 255, hit 0, samples 0).
AlignResult align_frames(RgbaView previous, RgbaView current, bool vertical, std::optional<double> hint);

inline AlignResult align_vertical(RgbaView previous, RgbaView current) {
  return align_frames(previous, current, true, std::nullopt);
}
inline AlignResult align_horizontal(RgbaView previous, RgbaView current) {
  return align_frames(previous, current, false, std::nullopt);
}
inline AlignResult align_vertical_ordered(RgbaView previous, RgbaView current, double hint) {
  return align_frames(previous, current, true, hint);
}
inline AlignResult align_horizontal_ordered(RgbaView previous, RgbaView current, double hint) {
  return align_frames(previous, current, false, hint);
}

}  // namespace tvl_capture_encode::align
