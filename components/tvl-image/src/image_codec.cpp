#include "tvl_image/image_codec.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

// jpeglib.h needs <cstdio> first.
#include <jpeglib.h>

#include "codec_errors.h"
#include "internal.h"

namespace tvl_image {
namespace {

using Result = std::expected<pasteboard::Image, std::string>;

using detail::fail;

using detail::size_problem;

pasteboard::Image blank(std::uint32_t width, std::uint32_t height) {
  return {.width = width, .height = height, .rgba = std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
}

Result decode_png(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    return fail(std::string("not a readable PNG: ") + png.message);
  }
  const auto problem = size_problem(png.width, png.height);
  png_image_free(&png);
  if (problem) return fail(*problem);
  auto image = pasteboard::decode_png(bytes);
  if (!image) return fail(image.error().message);
  return std::move(*image);
}

using detail::jpeg_fail;
using detail::jpeg_quiet;
using detail::JpegError;

// Everything the jump may leave behind lives here, behind a pointer that
// does not change after `setjmp`.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  JpegError error{};
  pasteboard::Image image;
  std::vector<std::uint8_t> row;

  // The decompressor, its errors reported through `error` instead of
  // ending the process; the caller sets the jump before using it.
  jpeg_decompress_struct* with_errors_caught() {
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpeg_fail;
    error.base.emit_message = jpeg_quiet;
    return &cinfo;
  }
};

Result decode_jpeg(std::string_view bytes) {
  const auto state = std::make_unique<JpegState>();
  jpeg_decompress_struct* cinfo = state->with_errors_caught();
  if (setjmp(state->error.jump) != 0) {
    jpeg_destroy_decompress(cinfo);
    return fail(std::string("not a readable JPEG: ") + state->error.message);
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(cinfo, TRUE);
  if (const auto problem = size_problem(cinfo->image_width, cinfo->image_height)) {
    jpeg_destroy_decompress(cinfo);
    return fail(*problem);
  }
  // CMYK pictures come from print tools, which store the inks inverted.
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  state->image = blank(cinfo->output_width, cinfo->output_height);
  state->row.resize(std::size_t{cinfo->output_width} * 4);
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::size_t y = cinfo->output_scanline;
    JSAMPROW row = state->row.data();
    jpeg_read_scanlines(cinfo, &row, 1);
    std::uint8_t* out = state->image.rgba.data() + y * cinfo->output_width * 4;
    for (std::size_t x = 0; x < cinfo->output_width; ++x) {
      const std::uint8_t* in = state->row.data() + x * 4;
      if (cmyk) {
        const unsigned k = in[3];
        out[x * 4 + 0] = static_cast<std::uint8_t>(in[0] * k / 255);
        out[x * 4 + 1] = static_cast<std::uint8_t>(in[1] * k / 255);
        out[x * 4 + 2] = static_cast<std::uint8_t>(in[2] * k / 255);
        out[x * 4 + 3] = 255;
      } else {
        std::memcpy(out + x * 4, in, 4);
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return std::move(state->image);
}

struct GifReader {
  std::string_view bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The first frame on the logical screen; the rest of the file is not read,
// so an animation costs no more than its first picture.
Result decode_gif(std::string_view bytes) {
  GifReader reader{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gif_read, &error));
  if (!gif) return fail(std::string("not a readable GIF: ") + GifErrorString(error));
  auto gif_error = [&] { return fail(std::string("not a readable GIF: ") + GifErrorString(gif->Error)); };
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error();
    if (type == TERMINATE_RECORD_TYPE) return fail("not a readable GIF: it holds no picture");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return gif_error();
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0) {
        transparent = block[4];
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return gif_error();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error();
    const GifImageDesc& frame = gif->Image;
    const auto frame_w = static_cast<std::uint32_t>(std::max(frame.Width, 0));
    const auto frame_h = static_cast<std::uint32_t>(std::max(frame.Height, 0));
    const auto screen_w = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : frame_w;
    const auto screen_h = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : frame_h;
    if (const auto problem = size_problem(screen_w, screen_h)) return fail(*problem);
    if (const auto problem = size_problem(frame_w, frame_h)) return fail(*problem);
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr) return fail("not a readable GIF: it has no colour table");
    auto image = blank(screen_w, screen_h);
    std::vector<GifPixelType> line(frame_w);
    auto put_row = [&](std::uint32_t y) {
      const std::int64_t sy = std::int64_t{frame.Top} + y;
      if (sy < 0 || sy >= screen_h) return;
      for (std::uint32_t x = 0; x < frame_w; ++x) {
        const std::int64_t sx = std::int64_t{frame.Left} + x;
        const int index = line[x];
        if (sx < 0 || sx >= screen_w || index == transparent || index >= colors->ColorCount) continue;
        std::uint8_t* px = image.rgba.data() + (static_cast<std::size_t>(sy) * screen_w + sx) * 4;
        px[0] = colors->Colors[index].Red;
        px[1] = colors->Colors[index].Green;
        px[2] = colors->Colors[index].Blue;
        px[3] = 255;
      }
    };
    if (frame.Interlace) {
      static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
      static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < frame_h; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frame_w)) == GIF_ERROR) return gif_error();
          put_row(y);
        }
      }
    } else {
      for (std::uint32_t y = 0; y < frame_h; ++y) {
        if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frame_w)) == GIF_ERROR) return gif_error();
        put_row(y);
      }
    }
    return image;
  }
}

Result decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return fail("not a readable WebP");
  if (features.has_animation != 0) return fail("animated WebP is not decoded");
  if (const auto problem = size_problem(static_cast<std::uint64_t>(std::max(features.width, 0)),
                                        static_cast<std::uint64_t>(std::max(features.height, 0)))) {
    return fail(*problem);
  }
  auto image = blank(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height));
  if (WebPDecodeRGBAInto(data, bytes.size(), image.rgba.data(), image.rgba.size(), features.width * 4) == nullptr) {
    return fail("not a readable WebP");
  }
  return image;
}

Result decode_bmp(std::string_view bytes) {
  auto pixels = detail::stb_load(bytes, "BMP");
  if (!pixels) return fail(std::move(pixels.error()));
  return to_rgba8(*pixels);
}

bool starts_with(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The picture of an icon file that a viewer shows: the largest of its
// directory, the deepest among equals. None when the directory is cut
// short or a picture lies outside the file.
std::optional<std::string_view> largest_icon(std::string_view bytes) {
  constexpr std::size_t kHead = 6;
  constexpr std::size_t kRow = 16;
  if (bytes.size() < kHead || little_endian(bytes, 0, 2) != 0 || little_endian(bytes, 2, 2) != 1) return std::nullopt;
  const std::size_t count = little_endian(bytes, 4, 2);
  if (count == 0 || bytes.size() < kHead + count * kRow) return std::nullopt;
  std::optional<std::string_view> best;
  std::tuple<std::uint32_t, std::uint32_t> best_rank{0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t row = kHead + i * kRow;
    // A side of 0 is 256 pixels or more.
    const std::uint32_t width = static_cast<unsigned char>(bytes[row]) == 0 ? 256 : static_cast<unsigned char>(bytes[row]);
    const std::uint32_t height =
        static_cast<unsigned char>(bytes[row + 1]) == 0 ? 256 : static_cast<unsigned char>(bytes[row + 1]);
    const std::uint32_t size = little_endian(bytes, row + 8, 4);
    const std::uint32_t offset = little_endian(bytes, row + 12, 4);
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    const std::tuple<std::uint32_t, std::uint32_t> rank{width * height, little_endian(bytes, row + 6, 2)};
    if (!best || rank > best_rank) {
      best = bytes.substr(offset, size);
      best_rank = rank;
    }
  }
  return best;
}

}  // namespace

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "Png";
    case ImageFormat::Jpeg: return "Jpeg";
    case ImageFormat::Gif: return "Gif";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Bmp: return "Bmp";
    case ImageFormat::Tiff: return "Tiff";
    case ImageFormat::Ico: return "Ico";
    case ImageFormat::Pnm: return "Pnm";
    case ImageFormat::Qoi: return "Qoi";
    case ImageFormat::Avif: return "Avif";
    case ImageFormat::Exr: return "Exr";
    case ImageFormat::Tga: return "Tga";
    case ImageFormat::Hdr: return "Hdr";
  }
  return "Unknown";
}

std::optional<ImageFormat> detect_format(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageFormat::Gif;
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return ImageFormat::WebP;
  if (starts_with(bytes, "MM\x00\x2a"sv) || starts_with(bytes, "II\x2a\x00"sv)) return ImageFormat::Tiff;
  if (starts_with(bytes, "BM"sv)) return ImageFormat::Bmp;
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return ImageFormat::Ico;
  if (starts_with(bytes, "qoif"sv)) return ImageFormat::Qoi;
  if (starts_with(bytes, "ftypavif"sv, 4)) return ImageFormat::Avif;
  if (starts_with(bytes, "\x76\x2f\x31\x01"sv)) return ImageFormat::Exr;
  if (starts_with(bytes, "#?RADIANCE"sv) || starts_with(bytes, "#?RGBE"sv)) return ImageFormat::Hdr;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return ImageFormat::Pnm;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return std::nullopt;
  ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, ImageFormat> kExtensions[] = {
      {"png", ImageFormat::Png},  {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg},
      {"jpe", ImageFormat::Jpeg}, {"jfif", ImageFormat::Jpeg}, {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP}, {"bmp", ImageFormat::Bmp},  {"tif", ImageFormat::Tiff},
      {"tiff", ImageFormat::Tiff}, {"ico", ImageFormat::Ico},  {"pbm", ImageFormat::Pnm},
      {"pgm", ImageFormat::Pnm},  {"ppm", ImageFormat::Pnm},  {"pnm", ImageFormat::Pnm},
      {"qoi", ImageFormat::Qoi},  {"avif", ImageFormat::Avif}, {"exr", ImageFormat::Exr},
      {"tga", ImageFormat::Tga},  {"hdr", ImageFormat::Hdr}};
  for (const auto& [name, format] : kExtensions) {
    if (ext == name) return format;
  }
  return std::nullopt;
}

std::optional<PixelSize> read_size(std::string_view bytes, ImageFormat format) {
  const auto sized = [](std::int64_t width, std::int64_t height) -> std::optional<PixelSize> {
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  };
  switch (format) {
    case ImageFormat::Png: {
      png_image png;
      std::memset(&png, 0, sizeof png);
      png.version = PNG_IMAGE_VERSION;
      if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) return std::nullopt;
      const auto size = sized(png.width, png.height);
      png_image_free(&png);
      return size;
    }
    case ImageFormat::Jpeg: {
      const auto state = std::make_unique<JpegState>();
      jpeg_decompress_struct* cinfo = state->with_errors_caught();
      if (setjmp(state->error.jump) != 0) {
        jpeg_destroy_decompress(cinfo);
        return std::nullopt;
      }
      jpeg_create_decompress(cinfo);
      jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<unsigned long>(bytes.size()));
      jpeg_read_header(cinfo, TRUE);
      const auto size = sized(cinfo->image_width, cinfo->image_height);
      jpeg_destroy_decompress(cinfo);
      return size;
    }
    case ImageFormat::Gif: {
      GifReader reader{bytes};
      int error = 0;
      std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gif_read, &error));
      if (!gif) return std::nullopt;
      return sized(gif->SWidth, gif->SHeight);
    }
    case ImageFormat::WebP: {
      int width = 0;
      int height = 0;
      if (WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height) == 0) {
        return std::nullopt;
      }
      return sized(width, height);
    }
    case ImageFormat::Bmp: {
      const auto info = detail::stb_info(bytes);
      if (!info) return std::nullopt;
      return sized(info->width, info->height);
    }
    case ImageFormat::Tiff: {
      const auto size = detail::tiff_dimensions(bytes);
      if (!size) return std::nullopt;
      return sized(size->first, size->second);
    }
    case ImageFormat::Ico: {
      // The directory's sides stop at 256: the picture's own header says.
      const auto icon = largest_icon(bytes);
      if (!icon) return std::nullopt;
      if (icon->starts_with("\x89PNG\r\n\x1a\n")) return read_size(*icon, ImageFormat::Png);
      // A bitmap's header, whose height counts the mask rows too.
      if (icon->size() < 40 || little_endian(*icon, 0, 4) < 40) return std::nullopt;
      const auto width = static_cast<std::int32_t>(little_endian(*icon, 4, 4));
      const auto rows = static_cast<std::int32_t>(little_endian(*icon, 8, 4));
      return sized(width, std::abs(std::int64_t{rows}) / 2);
    }
    default:
      return std::nullopt;
  }
}

std::expected<pasteboard::Image, std::string> decode(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return decode_png(bytes);
    case ImageFormat::Jpeg: return decode_jpeg(bytes);
    case ImageFormat::Gif: return decode_gif(bytes);
    case ImageFormat::WebP: return decode_webp(bytes);
    case ImageFormat::Bmp: return decode_bmp(bytes);
    default: break;
  }
  return fail("no decoder for the " + std::string(format_name(format)) + " format");
}

std::expected<pasteboard::Image, std::string> decode_detected(std::string_view bytes) {
  const auto format = detect_format(bytes);
  if (!format) return fail("the image format could not be determined");
  return decode(bytes, *format);
}

}  // namespace tvl_image
