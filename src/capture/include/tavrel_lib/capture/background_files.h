#pragma once

// The files a capture's monitor image is kept in, in the captures folder:
//   raw: width u32, height u32 (little-endian), then width × height × 4
//        RGBA bytes, rows top to bottom;
//   LZ4: width u32, height u32, the pixel byte count u32, then one LZ4
//        block (no frame) that decompresses to the pixels.
// The LZ4 form is also the file of every region, window and crop capture.
// None of these logs; each answers its error text. Safe from any thread;
// they share nothing but the files.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavrel_lib/capture/session.h"

namespace tavrel_lib::capture::basic {

struct BackgroundImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The largest image a file is believed to hold: 16384 × 16384 pixels, a
// gigabyte of pixels, beyond any monitor. A header asking for more is a
// damaged file, refused before anything is set aside for it.
inline constexpr std::uint64_t kMaxBackgroundBytes = std::uint64_t{16384} * 16384 * 4;

// The captures folder under `base` (made 0700 when missing, and taken to
// 0700 when this user owns it).
std::expected<std::filesystem::path, std::string> ensure_captures_dir(const std::filesystem::path& folder);

// "bg_<unix ms>_<sequence>.lz4" (ms 0 before 1970).
std::string background_file_name(std::chrono::system_clock::time_point now, std::uint64_t sequence);
// `path` with its extension replaced.
std::filesystem::path with_extension(const std::filesystem::path& path, const char* extension);

// Writes the LZ4 form, mode 0600, under a temporary name renamed into
// place, so a reader never meets half a file. Error: "Failed to write
// LZ4: " + the reason.
std::expected<void, std::string> write_background_lz4(const BackgroundImage& image, const std::filesystem::path& path);
std::expected<void, std::string> write_background_lz4(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> pixels,
                                                      const std::filesystem::path& path);

// Writes the raw form, mode 0600, under a temporary name renamed into
// place: a write that fails part-way leaves no file behind to stand in
// the way of the LZ4 file or the memory copy. Errors: "create raw
// background: " / "write raw background: " + the system's text.
std::expected<void, std::string> write_raw_background(const std::filesystem::path& path, std::uint32_t width,
                                                      std::uint32_t height, std::span<const std::uint8_t> pixels);

struct RawReadOptions {
  std::chrono::milliseconds wait{500};
  std::chrono::milliseconds poll{10};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Reads a raw file, waiting up to 500 ms for it to appear whole. Errors:
// "Failed to read background raw: " + reason (at once unless the file is
// missing), "Invalid background raw: file too small", "Background raw size
// overflow", "Invalid background raw: expected <n>, got <m>". A longer
// file is read; the bytes past the pixels are dropped.
std::expected<BackgroundImage, std::string> read_background_raw(const std::filesystem::path& path,
                                                                const RawReadOptions& options = {});

// Reads an LZ4 file. Errors: "Failed to read background LZ4: ",
// "Invalid background header in <path>: file too small" / ": zero size",
// "Failed to decompress LZ4: ", and those of `validate_background_size`.
// The header's byte count is checked against width × height × 4 and the
// ceiling before the pixels are set aside.
std::expected<BackgroundImage, std::string> read_background_lz4(const std::filesystem::path& path);

// Errors: "Background size overflow in <path>", "Invalid background pixel
// size in <path>: expected <w×h×4>, got <bytes>".
std::expected<void, std::string> validate_background_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint64_t bytes, const std::filesystem::path& path);

// A session's background by the first form there: the raw file, else the
// LZ4 file, else the copy in memory. Error: "Background file not found:
// <lz4 path> (tried .raw and .lz4)".
std::expected<BackgroundImage, std::string> read_session_background(const std::string& bg_path,
                                                                    const session::CaptureState& state,
                                                                    const RawReadOptions& options = {});

}  // namespace tavrel_lib::capture::basic
