#include "tvl_capture_encode/resize.h"

#include "resample.h"

namespace tvl_capture_encode {

std::expected<std::vector<std::uint8_t>, std::string> resize_rgb(std::span<const std::uint8_t> rgb,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t out_width, std::uint32_t out_height) {
  if (rgb.size() < std::size_t{width} * height * 3) return std::unexpected(std::string("Invalid frame dimensions"));
  const bool grows = out_width > width || out_height > height;
  return detail::resample(rgb.data(), width, height, std::size_t{width} * 3, 3, out_width, out_height,
                          grows ? detail::Filter::kCatmullRom : detail::Filter::kTriangle);
}

RgbaImage resample_rgba_linear(RgbaView picture, std::uint32_t out_width, std::uint32_t out_height) {
  return {out_width, out_height,
          detail::resample(picture.pixels.data(), picture.width, picture.rows_held(), std::size_t{picture.width} * 4, 4,
                           out_width, out_height, detail::Filter::kTriangle)};
}

}  // namespace tvl_capture_encode
