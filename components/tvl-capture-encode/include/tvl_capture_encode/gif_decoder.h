#pragma once

// GIF files read back as full, flattened frames, for the editor, the trim
// and the exports, which change the list and write a new file. Each frame
// is the whole logical screen after that image was drawn (disposal 2
// clears the whole canvas to transparent black, 3 restores the canvas as it
// was before the previous image; transparent pixels keep what is under
// them), with its delay exactly as stored. Self-contained: any number of
// calls may run at once.
//
// Memory: one image's decoded pixels may take at most 50,000,000 bytes, and
// the canvases with every decoded frame at most 2 GiB, checked before
// anything is allocated; a small crafted file can declare far more.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode::gif_codec {

inline constexpr std::uint64_t kImageByteLimit = 50'000'000;
inline constexpr std::uint64_t kDecodeBudget = std::uint64_t{2} << 30;

struct DecodedGif {
  std::uint16_t width = 0;   // the logical screen
  std::uint16_t height = 0;
  std::vector<RgbFrame> frames;  // one per image, in file order
};

// Errors: "Open: " + the system's text; "Decode: " + the cause (not a GIF,
// a damaged header or colour table, a logical screen past the budget);
// "Read frame: " + the cause (a damaged or truncated image, one past the
// image limit, frames past the budget); "GIF has no frames".
std::expected<DecodedGif, std::string> decode_gif_to_frames(const std::filesystem::path& path);

// The sum of the delays in seconds (single precision, in file order); 0
// for a file without images. The same "Open: ", "Decode: " and "Read
// frame: " errors.
std::expected<float, std::string> gif_total_duration_sec(const std::filesystem::path& path);

// Frame order[k] as element k, pixels and delay copied. Every index must be
// below frames.size(): the caller has checked that the order is a
// permutation.
std::vector<RgbFrame> frames_in_order(std::span<const RgbFrame> frames, std::span<const std::uint32_t> order);

}  // namespace tvl_capture_encode::gif_codec
