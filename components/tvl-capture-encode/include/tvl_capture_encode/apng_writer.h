#pragma once

// Animated PNG: every frame full size, truecolour without alpha (8 bits a
// channel), each shown for its own delay, looping forever. The chunks, in
// order: IHDR, acTL (the frame count, 0 plays), then each frame's fcTL
// (offsets 0, 0, the whole size, delay delay_cs/100 with 0 written as 1,
// no disposal, source blending) and its image data (IDAT for the first,
// which is also the default image, fdAT after), then IEND. Rows are
// filtered per row (the filter that gives the smallest sum), then deflated
// at level 6.
//
// Written under a temporary name and renamed into place when complete: on
// any failure nothing is left at `path` and a file already there stays.
// Runs on the caller's thread and touches only its own file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tvl_capture_encode/image.h"

namespace tvl_capture_encode::apng {

// Errors: "No frames to encode" (nothing touched); "Create: " + the
// system's text; "APNG header: " (more frames than a file can count);
// "APNG write header: ", "APNG write frame: " or "APNG finish: " + the
// cause; "Frame size mismatch" for a frame that is not width × height × 3
// bytes, found when its turn comes.
std::expected<void, std::string> write_apng(const std::filesystem::path& path, std::uint16_t width,
                                            std::uint16_t height, std::span<const RgbFrame> frames);

}  // namespace tvl_capture_encode::apng
