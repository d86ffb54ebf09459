#pragma once

// Separable resampling of packed 8-bit pictures: a pass along the columns,
// then one along the rows, each output sample the normalised sum of the
// source samples under the filter's kernel. When a direction shrinks, the
// kernel widens by the shrink ratio so that every source pixel counts. The
// first pass is kept in floating point; only the result is rounded.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvl_capture_encode::detail {

enum class Filter {
  kTriangle,    // linear kernel, support 1
  kCatmullRom,  // cubic kernel, support 2
};

// The picture at `src` (width × height pixels of `channels` bytes, rows
// `stride` bytes apart) resampled to out_width × out_height, packed. An
// empty source gives an all-zero picture; an empty output, no bytes.
std::vector<std::uint8_t> resample(const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                                   std::size_t stride, unsigned channels, std::uint32_t out_width,
                                   std::uint32_t out_height, Filter filter);

// The size side × factor comes to, rounded half away from zero and held to
// 1 … 4294967295.
std::uint32_t scaled_side(double side);

}  // namespace tvl_capture_encode::detail
