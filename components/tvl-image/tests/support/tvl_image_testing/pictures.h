#pragma once

// Small pictures of every decoded format, made with the formats' own
// encoders, for the tests of the code that reads pictures.

#include <gif_lib.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h needs <cstdio> first.
#include <jpeglib.h>

#include "pasteboard/pasteboard.h"

namespace tvl_image_testing {

// A 3x2 picture with every pixel different and opaque.
inline pasteboard::Image picture() {
  pasteboard::Image image{.width = 3, .height = 2};
  for (std::uint8_t i = 0; i < 6; ++i) image.rgba.insert(image.rgba.end(), {std::uint8_t(i * 40), 10, 200, 255});
  return image;
}

inline std::string png_bytes() { return *pasteboard::encode_png(picture()); }

inline std::string jpeg_bytes() {
  const auto image = picture();
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row = const_cast<JSAMPLE*>(image.rgba.data() + std::size_t{cinfo.next_scanline} * image.width * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

inline int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  return n;
}

// Two colours: index 0 red, index 1 transparent.
inline std::string gif_bytes() {
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, gif_write, &error);
  GifColorType colors[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 2, 1, 1, 0, map);
  GraphicsControlBlock gcb{.DisposalMode = DISPOSAL_UNSPECIFIED, .UserInputFlag = false, .DelayTime = 0,
                           .TransparentColor = 1};
  GifByteType ext[4];
  const auto len = EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
  EGifPutImageDesc(gif, 0, 0, 2, 1, false, nullptr);
  GifPixelType line[2] = {0, 1};
  EGifPutLine(gif, line, 2);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

inline std::string webp_bytes() {
  const auto image = picture();
  std::uint8_t* out = nullptr;
  const auto size = WebPEncodeLosslessRGBA(image.rgba.data(), static_cast<int>(image.width),
                                           static_cast<int>(image.height), static_cast<int>(image.width * 4), &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

inline void put_le(std::string& s, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 2x1 24-bit BMP: blue then green.
inline std::string bmp_bytes() {
  std::string s = "BM";
  put_le(s, 14 + 40 + 8, 4);
  put_le(s, 0, 4);
  put_le(s, 14 + 40, 4);
  put_le(s, 40, 4);
  put_le(s, 2, 4);
  put_le(s, 1, 4);
  put_le(s, 1, 2);
  put_le(s, 24, 2);
  put_le(s, 0, 4);
  put_le(s, 8, 4);
  put_le(s, 2835, 4);
  put_le(s, 2835, 4);
  put_le(s, 0, 4);
  put_le(s, 0, 4);
  s += std::string("\xff\x00\x00\x00\xff\x00\x00\x00", 8);  // BGR pixels, row padded to 8
  return s;
}

// A `width` x `height` grey TIFF written by libtiff, in the byte order
// "MM" (big-endian) or "II".
inline std::string tiff_bytes(std::uint32_t width, std::uint32_t height, bool big_endian) {
  static int made = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("tvl_picture_" + std::to_string(::getpid()) + "_" + std::to_string(++made) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::vector<std::uint8_t> row(width, 128);
  for (std::uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(path);
  return bytes;
}

// One picture of an icon file: the size its directory row gives (0 for
// 256 and more) and the picture's own bytes (a PNG, or a bitmap's header
// and pixels).
struct IconEntry {
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint16_t bits = 32;
  std::string data;
};

// A bitmap as an icon holds it: its header (the height counting the mask
// too) and the colour and mask rows.
inline std::string icon_bitmap(std::uint32_t width, std::uint32_t height) {
  std::string s;
  put_le(s, 40, 4);
  put_le(s, width, 4);
  put_le(s, height * 2, 4);
  put_le(s, 1, 2);
  put_le(s, 32, 2);
  put_le(s, 0, 4);
  put_le(s, width * height * 4, 4);
  put_le(s, 0, 4);
  put_le(s, 0, 4);
  put_le(s, 0, 4);
  put_le(s, 0, 4);
  s += std::string(std::size_t{width} * height * 4, '\x7f');
  s += std::string(std::size_t{(width + 31) / 32 * 4} * height, '\0');
  return s;
}

// An ICO file of `entries`, their pictures after the directory in order.
inline std::string ico_bytes(const std::vector<IconEntry>& entries) {
  std::string s;
  put_le(s, 0, 2);
  put_le(s, 1, 2);
  put_le(s, static_cast<std::uint32_t>(entries.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const IconEntry& e : entries) {
    s.push_back(static_cast<char>(e.width));
    s.push_back(static_cast<char>(e.height));
    put_le(s, 0, 2);
    put_le(s, 1, 2);
    put_le(s, e.bits, 2);
    put_le(s, static_cast<std::uint32_t>(e.data.size()), 4);
    put_le(s, offset, 4);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const IconEntry& e : entries) s += e.data;
  return s;
}

}  // namespace tvl_image_testing
