#pragma once

// Animated GIFs that loop forever, and the small sums a recording is set up
// with. One global palette a file (gif_palette.h), built from about eight
// frames shrunk to at most 40,000 pixels; every frame after the first stored
// as the rectangle that changed since the frame before it, its unchanged
// pixels transparent over the kept picture (disposal 1); a run of frames
// equal in palette indices folded into one frame showing for the sum of
// their delays.
//
// The file is written under a temporary name and renamed into place when it
// is complete: on any failure nothing is left at `path`, and a file already
// there stays as it was. Each call runs on its caller's thread (the palette
// lends a few threads for its lookup table) and touches only its own file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tvl_capture_encode/image.h"
#include "tvl_models/recording_config.h"

namespace tvl_capture_encode::gif_codec {

// The frames written at their own size: write_rgb_gif_scaled with the
// output size equal to the source size.
std::expected<void, std::string> write_rgb_gif(const std::filesystem::path& path, std::uint16_t width,
                                               std::uint16_t height, std::span<const RgbFrame> frames,
                                               std::uint16_t max_colors);

// The frames (source_width × source_height) written at the output size,
// each resized first when the sizes differ: a triangle filter when neither
// side grows, Catmull-Rom when one does. Errors, each as the whole text:
// "Create: " + the system's text; "Invalid frame dimensions" (a frame
// shorter than its stated size, when resizing); "No frames to encode";
// "Zero-sized frame"; "Palette sample length is not a multiple of 3";
// "Failed to create encoder: ", "Failed to set repeat: " or "Failed to
// write frame: " + the cause; "Frame length N != WxHx3" for a frame of the
// wrong length, found when its turn comes.
std::expected<void, std::string> write_rgb_gif_scaled(const std::filesystem::path& path,
                                                      std::uint16_t source_width, std::uint16_t source_height,
                                                      std::uint16_t output_width, std::uint16_t output_height,
                                                      std::span<const RgbFrame> frames,
                                                      std::uint16_t max_colors);

// The frames a palette is built from: indices 0, s, 2s, … with
// s = max(count / 8, 1), each shrunk by downsample_rgb to at most 40,000
// pixels; its first error.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> palette_samples(
    std::span<const RgbFrame> frames, std::uint32_t width, std::uint32_t height);

// The picture shrunk to about max_pixels pixels (triangle filter), or a copy
// of the whole buffer when it has no more. "Zero-sized frame" for a width or
// height of 0; "Invalid frame dimensions" when the buffer is shorter than
// width × height × 3.
std::expected<std::vector<std::uint8_t>, std::string> downsample_rgb(std::span<const std::uint8_t> rgb,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t max_pixels);

// The smallest rectangle (left, top, right, bottom, inclusive) holding every
// byte that differs, in units of the bytes compared; none when nothing does
// (also for 0 rows). Both buffers hold row_length × rows bytes.
struct Bounds {
  std::size_t left = 0;
  std::size_t top = 0;
  std::size_t right = 0;
  std::size_t bottom = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};
std::optional<Bounds> changed_bounds(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                                     std::size_t row_length, std::size_t rows);

// The palette size of a quality setting: 255 up to 10, then falling to 64 at
// 30 and above (0 counts as 1).
std::uint16_t quality_to_colors(std::uint32_t quality);

// A recording's output size for the captured size in device pixels and the
// display's device pixels per point: "small" fits 1200 × 900 without
// enlarging, "balanced" keeps at least the size in points, "sharp" the full
// size. Each side at least 1.
std::pair<std::uint32_t, std::uint32_t> compute_output_dimensions_for(std::uint32_t width, std::uint32_t height,
                                                                      tvl_models::GifResolution resolution,
                                                                      double scale);

// The delay of frame i at fps frames a second (0 counts as 1), in
// centiseconds: the difference of the rounded-down running times, so that
// the delays add up to the elapsed time without drift (3, 3, 4, … at 30).
std::uint16_t frame_delay_cs_at(std::uint32_t index, std::uint32_t fps);

}  // namespace tvl_capture_encode::gif_codec
