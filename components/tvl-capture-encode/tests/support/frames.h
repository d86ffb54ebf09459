#pragma once

// Pictures for the tests: pages that look like a document (lines of words of
// varied grey on a light background, headings, rules), frames cut from them
// at whole or fractional offsets as a scrolled window shows them, and the
// other programs the encoders' files are read back with.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tvl_capture_encode/image.h"

namespace capture_test {

using tvl_capture_encode::RgbaImage;
using tvl_capture_encode::RgbFrame;

// A file's bytes, and the frames an animation is written from.
using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<RgbFrame>;

RgbaImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// A document page: text-like rows, different for every seed.
RgbaImage document_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// The picture blurred by [1 2 1] / 4 across and along, as anti-aliased
// text on a screen is soft.
RgbaImage softened(const RgbaImage& image);

// Lines `offset` … offset + extent − 1 of `page` (rows, or columns when not
// vertical), sampled linearly at a fractional offset as a scrolled view
// shows them.
RgbaImage view_of(const RgbaImage& page, double offset, std::uint32_t extent, bool vertical = true);

// The RGB bytes of an RGBA picture.
std::vector<std::uint8_t> rgb_of(const RgbaImage& image);

// Frames of packed RGB, each its own solid colour, `delay_cs` each.
std::vector<RgbFrame> coloured_frames(std::uint32_t width, std::uint32_t height, std::size_t count,
                                      std::uint16_t delay_cs);

// A program run to its end: exit code and standard output and error.
struct ProgramRun {
  int exit_code = -1;
  std::string output;
};
ProgramRun run_program(const std::vector<std::string>& argv);

// Writes `bytes` to `path`.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace capture_test
