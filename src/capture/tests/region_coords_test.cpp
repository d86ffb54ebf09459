// Fitting a rectangle into a monitor, and the rows a crop copies.
#include "tavrel_lib/capture/region_coords.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tavrel_lib::capture {
namespace {

TEST(ClampRegionToMonitor, FitsInsideAndNeverEmpty) {
  const pixgrab::Monitor display{.width = 1440, .height = 900};
  const pixgrab::Monitor no_size{.width = 0, .height = 900};
  struct Case {
    std::uint32_t x, y, width, height;
    pixgrab::Monitor monitor;
    region_coords::FittedRegion fitted;
  } const cases[] = {
      {1500, 50, 200, 100, display, {1439, 50, 1, 100}},
      {100, 850, 300, 200, display, {100, 850, 300, 50}},
      {10, 10, 0, 0, display, {10, 10, 1, 1}},
      {0, 0, 1440, 900, display, {0, 0, 1440, 900}},
      {5000, 6000, 0, 7, no_size, {5000, 6000, 1, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(region_coords::clamp_region_to_monitor(c.x, c.y, c.width, c.height, c.monitor), c.fitted)
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
}

TEST(CopyCropRows, EachRowFromItsOffsetWhateverTheSplit) {
  // 100 × 600 pixels at (10, 20) of a 1920-wide image: row 0 starts at
  // 20 × 7680 + 40, row 599 at 619 × 7680 + 40.
  const std::size_t stride = 1920 * 4;
  std::vector<std::uint8_t> source(stride * 700);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
  for (const std::size_t rows : {std::size_t{600}, std::size_t{3}}) {
    std::vector<std::uint8_t> crop(rows * 400);
    basic::copy_crop_rows_parallel(source, stride, 10, 20, 400, crop);
    for (std::size_t row = 0; row < rows; ++row) {
      const auto from = source.begin() + static_cast<std::ptrdiff_t>((20 + row) * stride + 40);
      ASSERT_TRUE(std::equal(from, from + 400, crop.begin() + static_cast<std::ptrdiff_t>(row * 400))) << row;
    }
  }
}

}  // namespace
}  // namespace tavrel_lib::capture
