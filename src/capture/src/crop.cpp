#include "tavrel_lib/capture/crop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavrel_lib/capture/region_coords.h"

namespace tavrel_lib::capture::basic {
namespace {

// A pixel coordinate as a whole number within 0 … 2^32 − 1.
double saturated(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(std::round(v), 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::expected<CropRect, std::string> crop_rect_for_region(const tvl_models::Region& region, double scale,
                                                          std::uint32_t image_width, std::uint32_t image_height) {
  if (image_width == 0 || image_height == 0) return std::unexpected(std::string("Image is empty"));
  const double s = std::isnan(scale) ? kSmallestCropScale : std::max(scale, kSmallestCropScale);
  const double left = saturated(region.x * s);
  const double top = saturated(region.y * s);
  // Summed as 64-bit integers: a far edge beyond 32 bits is still an edge.
  const double right = std::round(static_cast<double>(std::int64_t{region.x} + region.width) * s);
  const double bottom = std::round(static_cast<double>(std::int64_t{region.y} + region.height) * s);
  if (left >= image_width || top >= image_height) {
    return std::unexpected(std::string("Region lies outside the captured image"));
  }
  const double wanted_width = std::max(right, left + 1) - left;
  const double wanted_height = std::max(bottom, top + 1) - top;
  const auto x = static_cast<std::uint32_t>(left);
  const auto y = static_cast<std::uint32_t>(top);
  return CropRect{.x = x,
                  .y = y,
                  .width = static_cast<std::uint32_t>(std::min<double>(wanted_width, image_width - x)),
                  .height = static_cast<std::uint32_t>(std::min<double>(wanted_height, image_height - y))};
}

BackgroundImage crop_image(const BackgroundImage& image, const CropRect& rect) {
  BackgroundImage out{.width = rect.width, .height = rect.height, .pixels = {}};
  const std::size_t row_bytes = std::size_t{rect.width} * 4;
  out.pixels.resize(row_bytes * rect.height);
  copy_crop_rows_parallel(image.pixels, std::size_t{image.width} * 4, rect.x, rect.y, row_bytes, out.pixels);
  return out;
}

std::expected<BackgroundImage, std::string> crop_region(const BackgroundImage& image, const tvl_models::Region& region,
                                                        double scale) {
  const auto rect = crop_rect_for_region(region, scale, image.width, image.height);
  if (!rect) return std::unexpected(rect.error());
  if (image.pixels.size() / 4 / image.width < image.height) {
    return std::unexpected(std::string("Failed to create image from raw data"));
  }
  return crop_image(image, *rect);
}

}  // namespace tavrel_lib::capture::basic
