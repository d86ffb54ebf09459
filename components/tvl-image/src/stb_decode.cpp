// stb_image for the formats it alone reads here: BMP, TGA, Radiance HDR and
// the binary PNM family. Built into this file and kept private.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "internal.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tvl_image::detail {
namespace {

const stbi_uc* data_of(std::string_view bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }
int size_of(std::string_view bytes) { return static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)); }

}  // namespace

std::optional<std::string> size_problem(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0) return "the image has no pixels";
  if (width * height > kMaxPixels || width * height * bytes_per_pixel > kMaxDecodeBytes) {
    return "the image is too large (" + std::to_string(width) + "x" + std::to_string(height) + " pixels)";
  }
  return std::nullopt;
}

std::optional<StbInfo> stb_info(std::string_view bytes) {
  StbInfo info;
  if (stbi_info_from_memory(data_of(bytes), size_of(bytes), &info.width, &info.height, &info.channels) == 0) {
    return std::nullopt;
  }
  info.wide = stbi_is_16_bit_from_memory(data_of(bytes), size_of(bytes)) != 0;
  info.floats = stbi_is_hdr_from_memory(data_of(bytes), size_of(bytes)) != 0;
  return info;
}

std::expected<Picture, std::string> stb_load(std::string_view bytes, std::string_view what) {
  const auto not_readable = [&] {
    return std::unexpected("not a readable " + std::string(what) + ": " + stbi_failure_reason());
  };
  const auto info = stb_info(bytes);
  if (!info) return not_readable();
  Picture picture;
  picture.samples = info->floats ? Samples::F32 : info->wide ? Samples::U16 : Samples::U8;
  picture.channels = static_cast<std::uint8_t>(std::clamp(info->channels, 1, 4));
  if (const auto problem = size_problem(static_cast<std::uint64_t>(std::max(info->width, 0)),
                                        static_cast<std::uint64_t>(std::max(info->height, 0)),
                                        picture.channels * picture.sample_bytes())) {
    return std::unexpected(*problem);
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  const int wanted = picture.channels;
  std::unique_ptr<void, void (*)(void*)> pixels(nullptr, stbi_image_free);
  switch (picture.samples) {
    case Samples::F32:
      pixels.reset(stbi_loadf_from_memory(data_of(bytes), size_of(bytes), &width, &height, &channels, wanted));
      break;
    case Samples::U16:
      pixels.reset(stbi_load_16_from_memory(data_of(bytes), size_of(bytes), &width, &height, &channels, wanted));
      break;
    case Samples::U8:
      pixels.reset(stbi_load_from_memory(data_of(bytes), size_of(bytes), &width, &height, &channels, wanted));
      break;
  }
  if (!pixels || width != info->width || height != info->height) return not_readable();
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  const auto* begin = static_cast<const std::uint8_t*>(pixels.get());
  picture.data.assign(begin, begin + picture.row_bytes() * picture.height);
  return picture;
}

}  // namespace tvl_image::detail
