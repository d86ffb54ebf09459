// Decoding with the file's own sample layout: PNG through libpng's
// row interface (16 bits kept), TIFF through libtiff, OpenEXR, QOI, and
// stb_image's formats; the clipboard's decoders for the rest.
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "codec_errors.h"
#include "internal.h"
#include "tvl_image/picture.h"

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace tvl_image {
namespace {

using Loaded = std::expected<Picture, std::string>;

using detail::fail;

struct PngReader {
  std::string_view bytes;
  std::size_t at = 0;
  char message[detail::kPngMessage] = {};
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t wanted) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->at < wanted) png_error(png, "the file ends early");
  std::memcpy(out, reader->bytes.data() + reader->at, wanted);
  reader->at += wanted;
}

// Everything the jump may leave behind sits here, behind one pointer.
struct PngState {
  PngReader reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Picture picture;
  std::vector<png_bytep> rows;
  std::string problem;
  ~PngState() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

Loaded load_png(std::string_view bytes) {
  const auto state = std::make_unique<PngState>();
  state->reader.bytes = bytes;
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state->reader.message, detail::png_fail, detail::png_quiet);
  if (state->png == nullptr) return fail("not a readable PNG: out of memory");
  state->info = png_create_info_struct(state->png);
  if (state->info == nullptr) return fail("not a readable PNG: out of memory");
  if (setjmp(png_jmpbuf(state->png)) != 0) {
    if (!state->problem.empty()) return fail(state->problem);
    return fail(std::string("not a readable PNG: ") + state->reader.message);
  }
  png_set_read_fn(state->png, &state->reader, png_read_bytes);
  png_read_info(state->png, state->info);
  const png_uint_32 width = png_get_image_width(state->png, state->info);
  const png_uint_32 height = png_get_image_height(state->png, state->info);
  const int depth = png_get_bit_depth(state->png, state->info);
  const int type = png_get_color_type(state->png, state->info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state->png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(state->png);
  if (png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(state->png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(state->png);
  png_set_interlace_handling(state->png);
  png_read_update_info(state->png, state->info);
  Picture& picture = state->picture;
  picture.width = width;
  picture.height = height;
  picture.channels = png_get_channels(state->png, state->info);
  picture.samples = png_get_bit_depth(state->png, state->info) == 16 ? Samples::U16 : Samples::U8;
  if (const auto problem = detail::size_problem(width, height, picture.channels * picture.sample_bytes())) {
    state->problem = *problem;
    png_longjmp(state->png, 1);
  }
  if (png_get_rowbytes(state->png, state->info) != picture.row_bytes()) {
    state->problem = "not a readable PNG: unexpected row layout";
    png_longjmp(state->png, 1);
  }
  picture.data.resize(picture.row_bytes() * height);
  state->rows.resize(height);
  for (std::size_t y = 0; y < height; ++y) state->rows[y] = picture.data.data() + y * picture.row_bytes();
  png_read_image(state->png, state->rows.data());
  png_read_end(state->png, nullptr);
  return std::move(picture);
}

// libtiff over bytes in memory.
struct TiffReader {
  std::string_view bytes;
  toff_t at = 0;
};

tsize_t tiff_read(thandle_t handle, tdata_t out, tsize_t wanted) {
  auto* reader = static_cast<TiffReader*>(handle);
  if (wanted < 0 || reader->at >= reader->bytes.size()) return 0;
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(wanted), reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* reader = static_cast<TiffReader*>(handle);
  const toff_t base = whence == SEEK_CUR ? reader->at : whence == SEEK_END ? reader->bytes.size() : 0;
  reader->at = base + offset;
  return reader->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffReader*>(handle)->bytes.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The file in `reader` opened at its first directory, libtiff's messages
// kept off the terminal; null when that directory cannot be read.
std::unique_ptr<TIFF, TiffCloser> open_tiff(TiffReader& reader) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpen("memory", "rm", &reader, tiff_read, tiff_write, tiff_seek,
                                                          tiff_close, tiff_size, tiff_map, tiff_unmap));
}

// 8-bit RGBA through libtiff's general reader, which knows every
// photometric kind and compression the library does.
Loaded load_tiff(std::string_view bytes) {
  TiffReader reader{bytes};
  const auto tiff = open_tiff(reader);
  if (!tiff) return fail("not a readable TIFF");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  if (const auto problem = detail::size_problem(width, height)) return fail(*problem);
  Picture picture{.width = width, .height = height, .channels = 4, .samples = Samples::U8};
  picture.data.resize(picture.row_bytes() * height);
  // Packed A,B,G,R from the high byte down: R,G,B,A in memory here.
  static_assert(std::endian::native == std::endian::little);
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, reinterpret_cast<std::uint32_t*>(picture.data.data()),
                                ORIENTATION_TOPLEFT, 0) == 0) {
    return fail("not a readable TIFF");
  }
  return picture;
}

// OpenEXR reads through a stream; this one is the file's bytes.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::string_view bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || bytes_.size() - at_ < static_cast<std::size_t>(n)) throw std::runtime_error("the file ends early");
    std::memcpy(c, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return at_ < bytes_.size();
  }
  std::uint64_t tellg() override { return at_; }
  void seekg(std::uint64_t pos) override {
    if (pos > bytes_.size()) throw std::runtime_error("a seek past the end");
    at_ = pos;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

Loaded load_exr(std::string_view bytes) {
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream);
    const auto window = file.dataWindow();
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    const std::uint8_t channels = alpha ? 4 : 3;
    if (width <= 0 || height <= 0) return fail("the image has no pixels");
    // The half-float rows and the float picture both live at once.
    if (const auto problem = detail::size_problem(static_cast<std::uint64_t>(width),
                                                  static_cast<std::uint64_t>(height), 8 + channels * 4)) {
      return fail(*problem);
    }
    Imf::Array2D<Imf::Rgba> pixels(height, width);
    file.setFrameBuffer(&pixels[0][0] - window.min.x - window.min.y * width, 1, static_cast<std::size_t>(width));
    file.readPixels(window.min.y, window.max.y);
    Picture picture{.width = static_cast<std::uint32_t>(width),
                    .height = static_cast<std::uint32_t>(height),
                    .channels = channels,
                    .samples = Samples::F32};
    picture.data.resize(picture.row_bytes() * picture.height);
    auto* out = reinterpret_cast<float*>(picture.data.data());
    for (std::int64_t y = 0; y < height; ++y) {
      for (std::int64_t x = 0; x < width; ++x) {
        const Imf::Rgba& px = pixels[y][x];
        *out++ = px.r;
        *out++ = px.g;
        *out++ = px.b;
        if (alpha) *out++ = px.a;
      }
    }
    return picture;
  } catch (const std::exception& error) {
    return fail(std::string("not a readable OpenEXR: ") + error.what());
  }
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8 | static_cast<std::uint8_t>(bytes[at + 3]);
}

// The header is read here first: the library would allocate whatever a
// header says, up to 400 million pixels.
Loaded load_qoi(std::string_view bytes) {
  if (bytes.size() < 14 || bytes.substr(0, 4) != "qoif") return fail("not a readable QOI");
  const std::uint8_t channels = static_cast<std::uint8_t>(bytes[12]);
  if (channels != 3 && channels != 4) return fail("not a readable QOI: bad channel count");
  if (const auto problem = detail::size_problem(big_endian32(bytes, 4), big_endian32(bytes, 8), channels)) {
    return fail(*problem);
  }
  if (bytes.size() > INT_MAX) return fail("not a readable QOI: the file is too large");
  qoi_desc desc{};
  std::unique_ptr<void, void (*)(void*)> pixels(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, channels), std::free);
  if (!pixels) return fail("not a readable QOI");
  Picture picture{.width = desc.width, .height = desc.height, .channels = channels, .samples = Samples::U8};
  const auto* begin = static_cast<const std::uint8_t*>(pixels.get());
  picture.data.assign(begin, begin + picture.row_bytes() * picture.height);
  return picture;
}

// JPEG holds no alpha: its RGBA decode is taken back to RGB.
Picture without_alpha(const pasteboard::Image& image) {
  Picture picture{.width = image.width, .height = image.height, .channels = 3, .samples = Samples::U8};
  picture.data.resize(std::size_t{image.width} * image.height * 3);
  for (std::size_t i = 0, n = std::size_t{image.width} * image.height; i < n; ++i) {
    std::memcpy(picture.data.data() + i * 3, image.rgba.data() + i * 4, 3);
  }
  return picture;
}

float sample_as_float(const Picture& picture, std::size_t index) {
  switch (picture.samples) {
    case Samples::U8: return picture.data[index] / 255.0f;
    case Samples::U16: {
      std::uint16_t v;
      std::memcpy(&v, picture.data.data() + index * 2, 2);
      return v / 65535.0f;
    }
    case Samples::F32: {
      float v;
      std::memcpy(&v, picture.data.data() + index * 4, 4);
      return v;
    }
  }
  return 0;
}

std::uint8_t sample_as_byte(const Picture& picture, std::size_t index) {
  switch (picture.samples) {
    case Samples::U8: return picture.data[index];
    case Samples::U16: {
      std::uint16_t v;
      std::memcpy(&v, picture.data.data() + index * 2, 2);
      return static_cast<std::uint8_t>((v + 128u) / 257u);
    }
    case Samples::F32: {
      const float v = sample_as_float(picture, index);
      if (!(v > 0.0f)) return 0;  // NaN too
      return v >= 1.0f ? 255 : static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    }
  }
  return 0;
}

// The picture with `channels` 8-bit channels: grey spread to R, G and B,
// RGB collapsed to its first channel never (callers keep colour), alpha
// added as 255 or dropped.
Picture to_8bit(const Picture& picture, std::uint8_t channels) {
  Picture out{.width = picture.width, .height = picture.height, .channels = channels, .samples = Samples::U8};
  const std::size_t n = std::size_t{picture.width} * picture.height;
  out.data.resize(n * channels);
  const bool grey_in = picture.channels <= 2;
  const bool alpha_in = picture.has_alpha();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t in = i * picture.channels;
    std::uint8_t* px = out.data.data() + i * channels;
    const std::uint8_t r = sample_as_byte(picture, in);
    const std::uint8_t g = grey_in ? r : sample_as_byte(picture, in + 1);
    const std::uint8_t b = grey_in ? r : sample_as_byte(picture, in + 2);
    const std::uint8_t a = alpha_in ? sample_as_byte(picture, in + picture.channels - 1) : 255;
    switch (channels) {
      case 1: px[0] = r; break;
      case 2: px[0] = r; px[1] = a; break;
      case 3: px[0] = r; px[1] = g; px[2] = b; break;
      default: px[0] = r; px[1] = g; px[2] = b; px[3] = a; break;
    }
  }
  return out;
}

}  // namespace

namespace detail {

std::optional<std::pair<std::uint32_t, std::uint32_t>> tiff_dimensions(std::string_view bytes) {
  TiffReader reader{bytes};
  const auto tiff = open_tiff(reader);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
    return std::nullopt;
  }
  return std::pair{width, height};
}

}  // namespace detail

std::expected<Picture, std::string> load(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return load_png(bytes);
    case ImageFormat::Jpeg: {
      auto image = decode(bytes, format);
      if (!image) return fail(std::move(image.error()));
      return without_alpha(*image);
    }
    case ImageFormat::Gif:
    case ImageFormat::WebP: {
      auto image = decode(bytes, format);
      if (!image) return fail(std::move(image.error()));
      return from_rgba8(std::move(*image));
    }
    case ImageFormat::Bmp: return detail::stb_load(bytes, "BMP");
    case ImageFormat::Tga: return detail::stb_load(bytes, "TGA");
    case ImageFormat::Hdr: return detail::stb_load(bytes, "HDR");
    case ImageFormat::Pnm: return detail::stb_load(bytes, "PNM");
    case ImageFormat::Tiff: return load_tiff(bytes);
    case ImageFormat::Exr: return load_exr(bytes);
    case ImageFormat::Qoi: return load_qoi(bytes);
    case ImageFormat::Ico:
    case ImageFormat::Avif: break;
  }
  return fail("no decoder for the " + std::string(format_name(format)) + " format");
}

Picture from_rgba8(pasteboard::Image image) {
  return {.width = image.width, .height = image.height, .channels = 4, .samples = Samples::U8,
          .data = std::move(image.rgba)};
}

Picture to_rgba8_picture(const Picture& picture) {
  return picture.channels == 4 && picture.samples == Samples::U8 ? picture : to_8bit(picture, 4);
}

pasteboard::Image to_rgba8(const Picture& picture) {
  auto out = to_rgba8_picture(picture);
  return {.width = out.width, .height = out.height, .rgba = std::move(out.data)};
}

Picture to_jpeg_layout(const Picture& picture) {
  if (picture.samples == Samples::U8 && (picture.channels == 1 || picture.channels == 3)) return picture;
  const bool grey = picture.channels <= 2 && picture.samples != Samples::F32;
  return to_8bit(picture, grey ? 1 : 3);
}

Picture to_8bit_keeping_alpha(const Picture& picture) {
  if (picture.samples == Samples::U8 && picture.channels >= 3) return picture;
  return to_8bit(picture, picture.has_alpha() ? 4 : 3);
}

}  // namespace tvl_image
