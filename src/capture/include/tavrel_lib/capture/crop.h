#pragma once

// A selection on the overlay cut out of the monitor image it was drawn
// over. The selection is in points from the monitor's top-left corner; the
// image is in pixels at the monitor's scale. No state; safe from any
// thread.

#include <cstdint>
#include <expected>
#include <string>

#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/region_coords.h"
#include "tvl_models/region.h"

namespace tavrel_lib::capture::basic {

// The smallest scale a selection is converted with: a scale below it (or
// none at all) would shrink a selection to nothing.
inline constexpr double kSmallestCropScale = 0.25;

// Pixels of the image: the same rectangle as a region fitted to a monitor.
using CropRect = region_coords::FittedRegion;

// The selection in pixels of an image of `image_width` × `image_height`:
// each edge rounded (halves away from zero) at `scale` (floored at 0.25),
// a negative origin moved to the image's edge, a side of 0 widened to one
// pixel, the far edges cut at the image's. Errors: "Image is empty",
// "Region lies outside the captured image" (the origin at or past the
// image's right or bottom edge: nothing of the image would be in it).
std::expected<CropRect, std::string> crop_rect_for_region(const tvl_models::Region& region, double scale,
                                                          std::uint32_t image_width, std::uint32_t image_height);

// The pixels of `rect`, which `crop_rect_for_region` made for `image`.
// Tall crops copy their rows on several threads.
BackgroundImage crop_image(const BackgroundImage& image, const CropRect& rect);

// Both: the selection cut out of `image`; their errors.
std::expected<BackgroundImage, std::string> crop_region(const BackgroundImage& image, const tvl_models::Region& region,
                                                        double scale);

}  // namespace tavrel_lib::capture::basic
