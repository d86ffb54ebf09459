#pragma once

// One tall (or, scrolling horizontally, wide) picture from the frames of a
// scrolling capture: every pair of successive frames aligned
// (align.h), the frames kept up to the first pair whose alignment cannot be
// trusted, each placed on the canvas at its running shift with sub-pixel
// accuracy, only its new lines copied, and lines left uncovered mended from
// the frames that hold them. Pure functions of their inputs, on the
// caller's thread.

#include <cstdint>
#include <span>
#include <vector>

#include "tvl_capture_encode/align.h"
#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode::scroll {

// Entry j aligns frames[start + j] with frames[start + j + 1], for the
// pairs start … end − 1.
std::vector<align::AlignResult> align_all_pairs(std::span<const RgbaView> frames, std::size_t start, std::size_t end,
                                                bool horizontal);

// The stitched picture; `overlaps` holds one result per successive pair.
// No frames give a 0 × 0 picture. An unverified pair ends the picture at
// its earlier frame (a Warn line names the pair).
RgbaImage stitch_frames_with_overlaps(std::span<const RgbaView> frames, std::span<const align::AlignResult> overlaps,
                                      bool horizontal);

// Writes `frame`'s lines first … end − 1 onto the canvas lines offset + i,
// each resampled at the fractional line i − frac of the frame (linear
// between its two whole lines), over the smaller breadth; lines that land
// off the canvas are skipped. Nothing when first ≥ end or end passes the
// frame.
void copy_lines_subpixel(RgbaImage& canvas, RgbaView frame, std::uint32_t first, std::uint32_t end,
                         std::int64_t offset, bool vertical, float frac);

// Each row that is wholly transparent takes a copy of the nearest row above
// it that is not (rows at the top, of the first such row); a picture with
// no such row stays as it is. The number filled; a Warn line when any.
std::size_t fill_blank_rows(RgbaImage& canvas);

}  // namespace tvl_capture_encode::scroll
