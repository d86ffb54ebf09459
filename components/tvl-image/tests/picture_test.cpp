// Pictures in their own sample layouts: every read format, the encoders'
// layouts (16 bits kept, alpha kept or dropped), scaling and its sizes.
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <qoi.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tvl_image/picture.h"

namespace tvl_image {
namespace {

using namespace std::string_literals;

// A 2×1 16-bit RGBA picture whose samples need all 16 bits, half
// transparent on the right.
Picture wide_picture() {
  Picture p{.width = 2, .height = 1, .channels = 4, .samples = Samples::U16};
  const std::uint16_t samples[] = {0x1234, 0xfedc, 0x0101, 0xffff, 0x8001, 0x0002, 0x7ffe, 0x0000};
  p.data.resize(sizeof samples);
  std::memcpy(p.data.data(), samples, sizeof samples);
  return p;
}

Picture rgba8(std::uint32_t w, std::uint32_t h, std::initializer_list<std::uint8_t> bytes) {
  return {.width = w, .height = h, .channels = 4, .samples = Samples::U8, .data = bytes};
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempFile {
 public:
  explicit TempFile(const char* name)
      : path_(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)) {}
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string exr_bytes(bool alpha) {
  TempFile file("p.exr");
  {
    Imf::Rgba pixels[2] = {{0.25f, 2.5f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.125f, 0.5f}};
    Imf::RgbaOutputFile out(file.path().c_str(), 2, 1, alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
    out.setFrameBuffer(pixels, 1, 2);
    out.writePixels(1);
  }
  return slurp(file.path());
}

std::string tiff_bytes() {
  TempFile file("p.tif");
  TIFF* tiff = TIFFOpen(file.path().c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::uint8_t row[] = {10, 20, 30, 200, 100, 50};
  TIFFWriteScanline(tiff, row, 0, 0);
  TIFFClose(tiff);
  return slurp(file.path());
}

std::string qoi_bytes() {
  const std::uint8_t pixels[] = {10, 20, 30, 40, 200, 100, 50, 255};
  const qoi_desc desc{.width = 2, .height = 1, .channels = 4, .colorspace = QOI_SRGB};
  int size = 0;
  void* out = qoi_encode(pixels, &desc, &size);
  std::string bytes(static_cast<const char*>(out), static_cast<std::size_t>(size));
  std::free(out);
  return bytes;
}

TEST(Picture, EveryReadFormatGivesItsLayout) {
  struct Case {
    const char* what;
    std::string bytes;
    ImageFormat format;
    std::uint8_t channels;
    Samples samples;
    std::vector<std::uint8_t> first_bytes;  // of the data, 8-bit cases
  };
  const Case cases[] = {
      {"PPM", "P6\n2 1\n255\n\x0a\x14\x1e\xc8\x64\x32"s, ImageFormat::Pnm, 3, Samples::U8, {10, 20, 30, 200}},
      {"16-bit PGM", "P5\n1 1\n65535\n\x12\x34"s, ImageFormat::Pnm, 1, Samples::U16, {}},
      // Uncompressed true-colour TGA, stored bottom-up in BGR.
      {"TGA", "\0\0\2\0\0\0\0\0\0\0\0\0\2\0\1\0\x18\0"s "\x1e\x14\x0a\x32\x64\xc8"s, ImageFormat::Tga, 3, Samples::U8,
       {10, 20, 30, 200}},
      {"HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x40\x20\x81"s, ImageFormat::Hdr, 3, Samples::F32,
       {}},
      {"TIFF", tiff_bytes(), ImageFormat::Tiff, 4, Samples::U8, {10, 20, 30, 255, 200}},
      {"QOI", qoi_bytes(), ImageFormat::Qoi, 4, Samples::U8, {10, 20, 30, 40, 200}},
      {"EXR", exr_bytes(true), ImageFormat::Exr, 4, Samples::F32, {}},
      {"EXR without alpha", exr_bytes(false), ImageFormat::Exr, 3, Samples::F32, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaded = load(c.bytes, c.format);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->channels, c.channels);
    EXPECT_EQ(loaded->samples, c.samples);
    ASSERT_EQ(loaded->data.size(), loaded->row_bytes() * loaded->height);
    for (std::size_t i = 0; i < c.first_bytes.size(); ++i) EXPECT_EQ(loaded->data[i], c.first_bytes[i]) << i;
  }
  const auto exr = load(exr_bytes(true), ImageFormat::Exr);
  ASSERT_TRUE(exr.has_value());
  float green = 0;
  std::memcpy(&green, exr->data.data() + 4, 4);
  EXPECT_FLOAT_EQ(green, 2.5f);
  // Over 1.0 is clamped on the way to 8 bits.
  EXPECT_EQ(to_rgba8(*exr).rgba, (std::vector<std::uint8_t>{64, 255, 0, 255, 255, 128, 32, 128}));
  EXPECT_EQ(detect_format(exr_bytes(false)), ImageFormat::Exr);
  EXPECT_EQ(format_from_extension("a.EXR"), ImageFormat::Exr);
  EXPECT_EQ(format_from_extension("a.tga"), ImageFormat::Tga);
}

TEST(Picture, DamagedOrHugeFilesAreRefusedBeforeAllocating) {
  // A QOI header asking for 100,000 × 100,000 pixels, no data behind it.
  const auto huge_qoi = "qoif\x00\x01\x86\xa0\x00\x01\x86\xa0\x04\x00"s + std::string(8, '\0');
  const auto refused = load(huge_qoi, ImageFormat::Qoi);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("too large"), std::string::npos) << refused.error();
  // 11,600 × 11,600 float RGB is under the pixel ceiling but over 512 MiB.
  const auto big_hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 11600 +X 11600\n"s;
  ASSERT_FALSE(load(big_hdr, ImageFormat::Hdr).has_value());
  EXPECT_NE(load(big_hdr, ImageFormat::Hdr).error().find("too large"), std::string::npos);
  for (const auto format : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Exr, ImageFormat::Qoi,
                            ImageFormat::Tga, ImageFormat::Pnm, ImageFormat::Ico}) {
    EXPECT_FALSE(load("not an image at all", format).has_value()) << format_name(format);
  }
}

TEST(Picture, EncodersKeepOrDropWhatTheirFormatHolds) {
  // 16 bits survive PNG; JPEG takes 8-bit RGB, WebP 8-bit RGBA.
  const auto png = encode_png(wide_picture());
  ASSERT_TRUE(png.has_value()) << png.error();
  EXPECT_EQ(load(*png, ImageFormat::Png), wide_picture());

  const auto rgba = rgba8(2, 1, {255, 0, 0, 0, 0, 0, 255, 128});
  const auto webp = encode_webp_lossless(rgba);
  ASSERT_TRUE(webp.has_value());
  EXPECT_EQ(load(*webp, ImageFormat::WebP), rgba);
  Picture clear_red{.width = 16, .height = 16, .channels = 4, .samples = Samples::U8};
  for (int i = 0; i < 256; ++i) clear_red.data.insert(clear_red.data.end(), {250, 0, 0, 0});
  const auto jpeg = encode_jpeg(clear_red);
  ASSERT_TRUE(jpeg.has_value());
  const auto from_jpeg = load(*jpeg, ImageFormat::Jpeg);
  ASSERT_TRUE(from_jpeg.has_value());
  EXPECT_EQ(from_jpeg->channels, 3);
  // The transparent red pixel shows its stored red.
  EXPECT_GT(from_jpeg->data[0], 200);

  struct Layout {
    Picture in;
    std::uint8_t channels;
  };
  const Picture grey16{.width = 1, .height = 1, .channels = 1, .samples = Samples::U16, .data = {0x00, 0x80}};
  const Picture grey_alpha{.width = 1, .height = 1, .channels = 2, .samples = Samples::U8, .data = {9, 1}};
  const Picture float_rgb{.width = 1, .height = 1, .channels = 3, .samples = Samples::F32, .data = std::vector<std::uint8_t>(12)};
  for (const auto& c : {Layout{wide_picture(), 3}, Layout{rgba, 3}, Layout{grey16, 1}, Layout{grey_alpha, 1},
                        Layout{float_rgb, 3}}) {
    const auto out = to_jpeg_layout(c.in);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.samples, Samples::U8);
  }
  EXPECT_EQ(to_jpeg_layout(grey16).data, std::vector<std::uint8_t>{128});
  EXPECT_TRUE(encode_jpeg(float_rgb).has_value());
  EXPECT_FALSE(encode_png(float_rgb).has_value());
  EXPECT_EQ(to_rgba8(grey_alpha).rgba, (std::vector<std::uint8_t>{9, 9, 9, 1}));
}

// Large 8-bit pictures are compressed in bands on several threads: what
// libpng reads back is the picture, whatever the layout, the number of
// bands and the filters the rows take (noise, flat runs, rows that repeat).
TEST(Picture, LargePicturesCompressedInBandsReadBackWhole) {
  struct Case {
    std::uint32_t width, height;
    std::uint8_t channels;
  } const cases[] = {
      {700, 401, 4},  // up to eight bands, the last one a row longer
      {1000, 350, 3},
      {1200, 900, 1},
      {400000, 1, 3},  // one row: one band, finished at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << int{c.channels});
    Picture p{.width = c.width, .height = c.height, .channels = c.channels, .samples = Samples::U8};
    p.data.resize(p.row_bytes() * c.height);
    std::uint32_t noise = 7;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::size_t i = 0; i < p.row_bytes(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::size_t third = p.row_bytes() / 3;
        const auto value = i < third ? noise >> 24 : i < 2 * third ? 200u : (y / 7) * 13u + (i & 3u);
        p.data[y * p.row_bytes() + i] = static_cast<std::uint8_t>(value);
      }
    }
    const auto png = encode_png(p);
    ASSERT_TRUE(png.has_value()) << png.error();
    const auto read = load(*png, ImageFormat::Png);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(*read == p) << "other samples read back";
  }
}

TEST(Picture, ThumbnailSizesFitTheBox) {
  struct Case {
    std::uint32_t w, h, box, out_w, out_h;
  };
  const Case cases[] = {{1920, 1080, 256, 256, 144}, {100, 50, 400, 400, 200}, {100, 50, 0, 1, 1},
                        {4000, 3000, 512, 512, 384}, {3, 1000, 10, 1, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h, c.box), (PixelSize{c.out_w, c.out_h})) << c.w << "x" << c.h << " in " << c.box;
  }
}

TEST(Picture, ResizeAveragesWhenShrinkingAndBlendsWhenEnlarging) {
  const auto four = rgba8(2, 2, {0, 0, 0, 255, 100, 0, 0, 255, 0, 200, 0, 255, 100, 200, 40, 255});
  EXPECT_EQ(resize(four, 1, 1).data, (std::vector<std::uint8_t>{50, 100, 10, 255}));
  const auto two = rgba8(2, 1, {0, 0, 0, 0, 200, 100, 40, 255});
  const auto wider = resize(two, 4, 1);
  ASSERT_EQ(wider.width, 4u);
  EXPECT_EQ(wider.data[0], 0);
  EXPECT_EQ(wider.data[4], 50);
  EXPECT_EQ(wider.data[8], 150);
  EXPECT_EQ(wider.data[12], 200);
  // The layout stays: 16-bit in, 16-bit out.
  const auto half = resize(wide_picture(), 1, 1);
  EXPECT_EQ(half.samples, Samples::U16);
  std::uint16_t first = 0;
  std::memcpy(&first, half.data.data(), 2);
  EXPECT_EQ(first, (0x1234 + 0x8001 + 1) / 2);
}

}  // namespace
}  // namespace tvl_image
