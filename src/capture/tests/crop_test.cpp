// A selection in points cut out of the monitor image in pixels: the
// rounding, the smallest scale, the edges, and a selection that misses the
// image.
#include "tavrel_lib/capture/crop.h"

#include <gtest/gtest.h>

namespace tavrel_lib::capture::basic {
namespace {

using tvl_models::Region;

struct Case {
  const char* name;
  Region region;
  double scale;
  std::uint32_t image_width;
  std::uint32_t image_height;
  std::expected<CropRect, std::string> rect;
};

TEST(CropRect, PointsBecomePixelsInsideTheImage) {
  const std::string outside = "Region lies outside the captured image";
  const std::vector<Case> cases = {
      {"scale 2", {10, 20, 300, 200}, 2.0, 2880, 1800, CropRect{20, 40, 600, 400}},
      {"halves round away from zero", {1, 1, 3, 3}, 1.5, 4, 4, CropRect{2, 2, 2, 2}},
      {"halves round away from zero, room to spare", {1, 1, 3, 3}, 1.5, 100, 100, CropRect{2, 2, 4, 4}},
      {"0.1 counts as 0.25", {40, 40, 400, 400}, 0.1, 1000, 1000, CropRect{10, 10, 100, 100}},
      {"no scale counts as 0.25", {40, 40, 400, 400}, std::nan(""), 1000, 1000, CropRect{10, 10, 100, 100}},
      {"a negative origin starts at the edge", {-10, 0, 300, 10}, 2.0, 2880, 1800, CropRect{0, 0, 580, 20}},
      {"negative on both sides", {-5, -5, 10, 10}, 1.0, 100, 100, CropRect{0, 0, 5, 5}},
      {"cut at the right edge", {1400, 0, 100, 10}, 2.0, 2880, 1800, CropRect{2800, 0, 80, 20}},
      {"a side of 0 is one pixel", {5, 5, 0, 0}, 2.0, 100, 100, CropRect{10, 10, 1, 1}},
      {"wholly left of the image", {-50, 0, 10, 10}, 1.0, 100, 100, CropRect{0, 0, 1, 10}},
      {"the last column", {99, 0, 5, 5}, 1.0, 100, 100, CropRect{99, 0, 1, 5}},
      {"at the right edge", {100, 0, 5, 5}, 1.0, 100, 100, std::unexpected(outside)},
      {"past the bottom edge", {0, 900, 5, 5}, 2.0, 100, 1800, std::unexpected(outside)},
      {"far past, beyond 32 bits", {2'000'000'000, 0, 4'000'000'000u, 5}, 3.0, 100, 100, std::unexpected(outside)},
      {"an empty image", {0, 0, 5, 5}, 1.0, 0, 100, std::unexpected(std::string("Image is empty"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crop_rect_for_region(c.region, c.scale, c.image_width, c.image_height), c.rect) << c.name;
  }
}

BackgroundImage numbered(std::uint32_t width, std::uint32_t height) {
  BackgroundImage image{.width = width, .height = height, .pixels = std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 997);
  return image;
}

TEST(CropRect, TheCutHoldsThosePixelsWhicheverWayTheRowsAreCopied) {
  const auto image = numbered(64, 1200);
  // 500 rows are copied on the caller's thread, 501 on several: the first
  // 500 rows are the same bytes either way.
  const auto serial = crop_region(image, {3, 7, 20, 500}, 1.0);
  const auto parallel = crop_region(image, {3, 7, 20, 501}, 1.0);
  ASSERT_TRUE(serial && parallel);
  ASSERT_EQ(serial->pixels.size(), 20u * 4 * 500);
  EXPECT_TRUE(std::equal(serial->pixels.begin(), serial->pixels.end(), parallel->pixels.begin()));
  for (std::uint32_t row = 0; row < 501; ++row) {
    const auto from = image.pixels.begin() + (std::ptrdiff_t{7 + row} * 64 + 3) * 4;
    ASSERT_TRUE(std::equal(from, from + 80, parallel->pixels.begin() + std::ptrdiff_t{row} * 80)) << row;
  }
  // Reaching to the last pixel of the image reads nothing past it.
  const auto corner = crop_region(image, {60, 1190, 50, 50}, 1.0);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->width, 4u);
  EXPECT_EQ(corner->height, 10u);
  EXPECT_TRUE(std::equal(corner->pixels.end() - 4, corner->pixels.end(), image.pixels.end() - 4));
  // A copy in memory shorter than its size says is refused, not read past.
  auto short_image = image;
  short_image.pixels.resize(short_image.pixels.size() - 4);
  EXPECT_FALSE(crop_region(short_image, {0, 0, 64, 1200}, 1.0));
}

}  // namespace
}  // namespace tavrel_lib::capture::basic
