// X11's blue-green-red-padding pixels become packed RGBA: the padding at a
// row's end is dropped, the fourth byte is opaque unless the image has an
// alpha channel, and data shorter than its rows is refused, never read past.
#include "pixgrab/pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace pixgrab {
namespace {

struct Case {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::size_t bytes_per_line;
  bool opaque;
};

// A source whose every byte differs from its neighbours, so a byte taken
// from the wrong place shows; padding bytes are 0xEE.
std::vector<std::uint8_t> source(const Case& c) {
  std::vector<std::uint8_t> data(c.bytes_per_line * c.height, 0xee);
  for (std::size_t y = 0; y < c.height; ++y) {
    for (std::size_t i = 0; i < std::size_t{c.width} * 4; ++i) {
      data[y * c.bytes_per_line + i] = static_cast<std::uint8_t>((y * 31 + i * 7 + 1) & 0xff);
    }
  }
  return data;
}

std::vector<std::uint8_t> expected(const Case& c, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  for (std::size_t y = 0; y < c.height; ++y) {
    for (std::size_t x = 0; x < c.width; ++x) {
      const auto* p = data.data() + y * c.bytes_per_line + x * 4;
      out.insert(out.end(), {p[2], p[1], p[0], c.opaque ? std::uint8_t{0xff} : p[3]});
    }
  }
  return out;
}

TEST(BgrxToRgba, SwapsRedAndBlueAndDropsRowPadding) {
  ConversionPool pool(3);
  const Case cases[] = {
      {"one pixel", 1, 1, 4, true},
      {"packed rows", 5, 3, 20, true},
      {"padded rows", 5, 3, 24, true},
      {"real alpha kept", 5, 3, 20, false},
      // More than one work unit, packed and padded, so the pool splits it.
      {"large packed", 1024, 600, 4096, true},
      {"large padded", 1000, 600, 4032, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = source(c);
    const SourcePixels pixels{data, c.width, c.height, c.bytes_per_line, c.opaque};
    for (ConversionPool* p : {static_cast<ConversionPool*>(nullptr), &pool}) {
      const auto image = bgrx_to_rgba(pixels, p);
      ASSERT_TRUE(image.has_value()) << image.error();
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
      EXPECT_EQ(image->rgba, expected(c, data));
    }
  }
}

TEST(BgrxToRgba, ABluePixelComesOutBlue) {
  const std::vector<std::uint8_t> blue{255, 0, 0, 0};
  const auto image = bgrx_to_rgba({blue, 1, 1, 4, true});
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(BgrxToRgba, RefusesEmptyImagesAndDataShorterThanItsRows) {
  const std::vector<std::uint8_t> data(4 * 4 * 3 - 1);
  struct Bad {
    const char* name;
    SourcePixels pixels;
    const char* error;
  } const cases[] = {
      {"no width", {data, 0, 3, 16, true}, "Empty image"},
      {"no height", {data, 4, 0, 16, true}, "Empty image"},
      {"rows shorter than the width", {data, 4, 2, 12, true},
       "Failed to build the RGBA image: rows shorter than the width"},
      {"one byte short", {data, 4, 3, 16, true},
       "Failed to build the RGBA image: the image data is shorter than its rows"},
      {"padding counted for every row", {data, 3, 3, 16, true}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = bgrx_to_rgba(c.pixels);
    if (c.error == nullptr) {
      EXPECT_TRUE(image.has_value());
    } else {
      ASSERT_FALSE(image.has_value());
      EXPECT_EQ(image.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace pixgrab
