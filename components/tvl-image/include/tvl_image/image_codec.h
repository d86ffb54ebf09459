#pragma once

// Picture files as the program reads them (rich snippets, the clipboard):
// the format told by the bytes' signature (or by a file name's extension),
// and decoding to the clipboard's RGBA image. PNG, JPEG, GIF (first
// frame), WebP (still) and BMP decode to the clipboard's image; picture.h
// reads the other formats in their own sample layouts. Safe from any thread; nothing is kept between calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pasteboard/pasteboard.h"

namespace tvl_image {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp, Tiff, Ico, Pnm, Qoi, Avif, Exr, Tga, Hdr };

// A picture larger than this many pixels is refused before its pixels are
// allocated: a small file can declare a huge image.
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// "Png", "Jpeg", "Gif", "WebP", "Bmp", "Tiff", ...
std::string_view format_name(ImageFormat format);

// The format whose signature `bytes` start with; nothing for none.
std::optional<ImageFormat> detect_format(std::string_view bytes);

// The format a file name's extension names (ASCII case ignored).
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// Width and height from the header of `bytes` in `format`, no pixel
// decoded: PNG, JPEG, GIF (its logical screen), WebP, BMP, TIFF (its
// first picture) and ICO (its largest picture). Nothing for the other
// formats, or when the header cannot be read.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};
std::optional<PixelSize> read_size(std::string_view bytes, ImageFormat format);

// `bytes` decoded as `format` to RGBA, 8 bits per channel; the error says
// why not (not that format, corrupt, too large, no decoder for it).
std::expected<pasteboard::Image, std::string> decode(std::string_view bytes, ImageFormat format);

// `bytes` decoded with the format their signature tells.
std::expected<pasteboard::Image, std::string> decode_detected(std::string_view bytes);

}  // namespace tvl_image
