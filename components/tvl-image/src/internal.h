#pragma once

// What the decoders of this library share: the size check made before a
// picture's pixels are set aside, and stb_image, built once and kept
// private to the library.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tvl_image/picture.h"

namespace tvl_image::detail {

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A reason to refuse a picture of this size before allocating it: no
// pixels, more than `kMaxPixels`, or more than `kMaxDecodeBytes` at
// `bytes_per_pixel`.
std::optional<std::string> size_problem(std::uint64_t width, std::uint64_t height,
                                        std::uint64_t bytes_per_pixel = 4);

struct StbInfo {
  int width = 0;
  int height = 0;
  int channels = 0;
  bool wide = false;   // 16 bits a sample
  bool floats = false;  // Radiance HDR
};

// The header as stb_image reads it (BMP, TGA, HDR, PNM); none when none of
// them reads it.
std::optional<StbInfo> stb_info(std::string_view bytes);

// Width and height of the first picture of a TIFF file, from its
// directory; none when libtiff cannot read that directory.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tiff_dimensions(std::string_view bytes);

// The picture in the layout stb_image gives it (8 or 16 bits, or float
// for HDR), its size checked first; `what` names the format in errors.
std::expected<Picture, std::string> stb_load(std::string_view bytes, std::string_view what);

}  // namespace tvl_image::detail

namespace tvl_image {
// 8-bit RGB or RGBA (alpha kept when there was any), as WebP takes it.
Picture to_8bit_keeping_alpha(const Picture& picture);
// Any picture as 8-bit RGBA.
Picture to_rgba8_picture(const Picture& picture);
}  // namespace tvl_image
