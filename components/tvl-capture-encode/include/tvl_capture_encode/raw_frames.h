#pragma once

// A recording's frames on their way from the capture to the encoder: one
// file a frame in the recording's frames folder, "frame_" + the index
// zero-padded to at least six digits + ".raw", holding nothing but the
// frame's RGBA pixels (width × height × 4 bytes, rows from the top). The
// size is the recording's, which the caller keeps; the file does not carry
// it. The reader keeps no state and touches only the file asked for.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tvl_capture_encode::gif_codec {

// "frame_000042.raw"; "frame_1234567.raw": six digits at least, none cut.
std::string raw_frame_file_name(std::uint32_t index);

// The RGB bytes of RGBA `bytes` (alpha dropped, never blended), or
// "Frame size mismatch: <actual> != <expected>" when the length is not
// `expected_length`.
std::expected<std::vector<std::uint8_t>, std::string> rgba_bytes_to_rgb(std::span<const std::uint8_t> bytes,
                                                                        std::uint64_t expected_length);

// Frame `index` of the folder as packed RGB. "Read frame <i>: " + the
// system's text when the file cannot be read; "Frame <i>: " + the size
// mismatch when its length is not `expected_length` (width × height × 4).
std::expected<std::vector<std::uint8_t>, std::string> read_raw_frame_rgb(const std::filesystem::path& frames_dir,
                                                                         std::uint64_t expected_length,
                                                                         std::uint32_t index);

}  // namespace tvl_capture_encode::gif_codec
