#pragma once

// Pictures as the screenshot commands handle them: decoded with the sample
// layout the file had (8- or 16-bit grey, grey with alpha, RGB, RGBA, or
// floating-point RGB/RGBA from HDR and OpenEXR files), scaled, converted
// and encoded again as PNG, JPEG or WebP. Safe from any thread; nothing is
// kept between calls.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pasteboard/pasteboard.h"
#include "tvl_image/image_codec.h"

namespace tvl_image {

// What one decode may set aside for its pixels: a small file can declare a
// huge image, and such a file is refused before anything is allocated.
inline constexpr std::uint64_t kMaxDecodeBytes = 536'870'912;

enum class Samples { U8, U16, F32 };

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  std::uint8_t channels = 4;
  Samples samples = Samples::U8;
  // Rows top to bottom, no padding; 16-bit and float samples in the
  // machine's own byte order.
  std::vector<std::uint8_t> data;

  bool has_alpha() const { return channels == 2 || channels == 4; }
  std::size_t sample_bytes() const { return samples == Samples::U8 ? 1 : samples == Samples::U16 ? 2 : 4; }
  std::size_t row_bytes() const { return std::size_t{width} * channels * sample_bytes(); }
  bool operator==(const Picture&) const = default;
};

// `bytes` decoded as `format`, keeping its sample layout. Besides the
// clipboard's formats: TIFF, OpenEXR, TGA, HDR, the PNM family and QOI.
// The error says why not (corrupt, too large, no decoder for it).
std::expected<Picture, std::string> load(std::string_view bytes, ImageFormat format);

// 8-bit RGBA pixels as a picture, and any picture as 8-bit RGBA: grey
// copied into R, G and B, alpha 255 where there was none, 16-bit and float
// samples brought to 8 bits (float clamped to 0..1).
Picture from_rgba8(pasteboard::Image image);
pasteboard::Image to_rgba8(const Picture& picture);

// The picture as JPEG takes it: 8-bit grey or RGB, alpha dropped (the
// stored colour shows), 8-bit grey and RGB unchanged.
Picture to_jpeg_layout(const Picture& picture);

// PNG at the fastest deflate level, each row's filter chosen from the
// cheap ones; 8- and 16-bit layouts written as they are. An 8-bit picture
// of a mebibyte or more is compressed in bands of rows on threads of its
// own. Float pictures cannot be written.
std::expected<std::string, std::string> encode_png(const Picture& picture);
// JPEG at `quality` (0..100), through `to_jpeg_layout`.
std::expected<std::string, std::string> encode_jpeg(const Picture& picture, int quality = 75);
// Lossless WebP, reduced to 8 bits a sample, alpha kept.
std::expected<std::string, std::string> encode_webp_lossless(const Picture& picture);

// The size that fits a `box` × `box` square keeping the aspect ratio (one
// side touches the box, smaller pictures are enlarged), rounded half away
// from zero and at least 1 a side.
PixelSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// The picture at `width` × `height` (each at least 1), its layout kept:
// shrinking averages the source pixels under each output pixel, enlarging
// blends the nearest ones linearly. Channels are averaged as stored.
Picture resize(const Picture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace tvl_image
