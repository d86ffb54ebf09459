// Picture decoding: the pixels of each format, the signature and name of
// a format, and the size limit checked before any pixel is allocated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tvl_image/image_codec.h"
#include "tvl_image_testing/pictures.h"

namespace tvl_image {
namespace {

using testing::HasSubstr;
using namespace tvl_image_testing;

TEST(ImageCodec, DecodersGiveThePixels) {
  const auto from_jpeg = decode(jpeg_bytes(), ImageFormat::Jpeg);
  ASSERT_TRUE(from_jpeg.has_value()) << from_jpeg.error();
  EXPECT_EQ(std::pair(from_jpeg->width, from_jpeg->height), std::pair(3u, 2u));
  EXPECT_EQ(from_jpeg->rgba.size(), 3u * 2u * 4u);

  EXPECT_EQ(decode(webp_bytes(), ImageFormat::WebP), picture());
  // Red, then the transparent index.
  EXPECT_EQ(decode(gif_bytes(), ImageFormat::Gif),
            (pasteboard::Image{.width = 2, .height = 1, .rgba = {255, 0, 0, 255, 0, 0, 0, 0}}));
  EXPECT_EQ(decode(bmp_bytes(), ImageFormat::Bmp),
            (pasteboard::Image{.width = 2, .height = 1, .rgba = {0, 0, 255, 255, 0, 255, 0, 255}}));
  // Decoding as another format than the bytes' fails, it does not guess.
  EXPECT_FALSE(decode(png_bytes(), ImageFormat::Jpeg).has_value());
  EXPECT_FALSE(decode(jpeg_bytes().substr(0, 20), ImageFormat::Jpeg).has_value());
}

TEST(ImageCodec, DeclaredSizeBeyondTheLimitIsRefusedBeforeDecoding) {
  // A GIF whose screen claims 65535 x 65535 pixels.
  std::string gif = gif_bytes();
  gif.replace(6, 4, "\xff\xff\xff\xff");
  const auto decoded = decode(gif, ImageFormat::Gif);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_THAT(decoded.error(), HasSubstr("too large"));

  // One row past a hundred million pixels.
  gif.replace(6, 4, std::string("\x10\x27\x11\x27", 4));
  EXPECT_EQ(decode(gif, ImageFormat::Gif),
            std::unexpected(std::string("the image is too large (10000x10001 pixels)")));
}

TEST(ImageCodec, FormatsAreToldBySignatureOrByName) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::optional<ImageFormat> format;
  } signatures[] = {
      {png_bytes(), ImageFormat::Png},          {jpeg_bytes(), ImageFormat::Jpeg},
      {gif_bytes(), ImageFormat::Gif},          {webp_bytes(), ImageFormat::WebP},
      {bmp_bytes(), ImageFormat::Bmp},          {"II*\0rest"s, ImageFormat::Tiff},
      {"\0\0\1\0ico"s, ImageFormat::Ico},     {"P6 1 1 255"s, ImageFormat::Pnm},
      {"qoif...."s, ImageFormat::Qoi},          {"\0\0\0\x1c" "ftypavif"s, ImageFormat::Avif},
      {"RIFF\0\0\0\0WAVE"s, std::nullopt},    {"P8"s, std::nullopt},
      {"GIF8"s, std::nullopt},                  {""s, std::nullopt},
  };
  for (const auto& c : signatures) {
    EXPECT_EQ(detect_format(c.bytes), c.format) << testing::PrintToString(c.bytes);
  }

  const struct {
    const char* name;
    std::optional<ImageFormat> format;
  } names[] = {
      {"a.png", ImageFormat::Png},   {"dir.x/photo.JPG", ImageFormat::Jpeg}, {"b.Jfif", ImageFormat::Jpeg},
      {"c.tiff", ImageFormat::Tiff}, {"d.pgm", ImageFormat::Pnm},            {"e.svg", std::nullopt},
      {"png", std::nullopt},         {".png", std::nullopt},                 {"f.png.txt", std::nullopt},
  };
  for (const auto& c : names) EXPECT_EQ(format_from_extension(c.name), c.format) << c.name;

  // Bytes of no known format are not guessed at.
  EXPECT_EQ(decode_detected("hello"), std::unexpected(std::string("the image format could not be determined")));
  EXPECT_EQ(decode_detected("II*\0rest"s), std::unexpected(std::string("no decoder for the Tiff format")));
  EXPECT_EQ(decode_detected(png_bytes()), picture());
}

}  // namespace
}  // namespace tvl_image
