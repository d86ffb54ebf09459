// Encoding pictures again (PNG, JPEG, lossless WebP) and scaling them.
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs <cstdio> first.
#include <jpeglib.h>

#include "codec_errors.h"
#include "internal.h"
#include "tvl_image/picture.h"

namespace tvl_image {
namespace {

using Encoded = std::expected<std::string, std::string>;

struct PngWriter {
  std::string out;
  char message[detail::kPngMessage] = {};
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), n);
}
void png_flush_nothing(png_structp) {}
struct PngWriteState {
  PngWriter writer;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
  ~PngWriteState() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

struct JpegWriteState {
  jpeg_compress_struct cinfo{};
  detail::JpegError error{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  ~JpegWriteState() {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
};

// One axis of a resize: the source span [first, last) under each output
// position when shrinking, or the two neighbours and the weight of the
// second when enlarging.
struct Span {
  std::size_t first = 0;
  std::size_t last = 0;
  float weight = 0;
};

std::vector<Span> spans(std::size_t from, std::size_t to) {
  std::vector<Span> out(to);
  if (to <= from) {
    for (std::size_t i = 0; i < to; ++i) {
      out[i].first = i * from / to;
      out[i].last = std::max(out[i].first + 1, (i + 1) * from / to);
    }
  } else {
    const double step = static_cast<double>(from) / static_cast<double>(to);
    for (std::size_t i = 0; i < to; ++i) {
      const double at = std::clamp((static_cast<double>(i) + 0.5) * step - 0.5, 0.0, static_cast<double>(from - 1));
      out[i].first = static_cast<std::size_t>(at);
      out[i].last = std::min(out[i].first + 1, from - 1);
      out[i].weight = static_cast<float>(at - static_cast<double>(out[i].first));
    }
  }
  return out;
}

template <typename T>
T stored(double v) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else {
    return static_cast<T>(std::clamp(std::lround(v), 0L, static_cast<long>(std::numeric_limits<T>::max())));
  }
}

template <typename T>
void resize_samples(const Picture& in, Picture& out) {
  const std::size_t c = in.channels;
  const auto* src = reinterpret_cast<const T*>(in.data.data());
  auto* dst = reinterpret_cast<T*>(out.data.data());
  const bool shrink_x = out.width <= in.width;
  const bool shrink_y = out.height <= in.height;
  const auto xs = spans(in.width, out.width);
  const auto ys = spans(in.height, out.height);
  std::vector<double> row(std::size_t{out.width} * c);
  // One source row brought to the output's width.
  const auto add_row = [&](std::size_t y, double weight) {
    const T* line = src + y * in.width * c;
    for (std::size_t ox = 0; ox < out.width; ++ox) {
      const Span& s = xs[ox];
      for (std::size_t k = 0; k < c; ++k) {
        double v = 0;
        if (shrink_x) {
          for (std::size_t x = s.first; x < s.last; ++x) v += static_cast<double>(line[x * c + k]);
          v /= static_cast<double>(s.last - s.first);
        } else {
          v = static_cast<double>(line[s.first * c + k]) * (1.0 - s.weight) +
              static_cast<double>(line[s.last * c + k]) * s.weight;
        }
        row[ox * c + k] += v * weight;
      }
    }
  };
  for (std::size_t oy = 0; oy < out.height; ++oy) {
    std::fill(row.begin(), row.end(), 0.0);
    const Span& s = ys[oy];
    if (shrink_y) {
      const double weight = 1.0 / static_cast<double>(s.last - s.first);
      for (std::size_t y = s.first; y < s.last; ++y) add_row(y, weight);
    } else {
      add_row(s.first, 1.0 - s.weight);
      if (s.weight > 0) add_row(s.last, s.weight);
    }
    T* line = dst + oy * out.width * c;
    for (std::size_t i = 0; i < row.size(); ++i) line[i] = stored<T>(row[i]);
  }
}

}  // namespace

Encoded encode_png(const Picture& picture) {
  if (picture.samples == Samples::F32) return std::unexpected(std::string("floating-point images cannot be written as PNG"));
  if (picture.width == 0 || picture.height == 0) return std::unexpected(std::string("the image has no pixels"));
  const auto state = std::make_unique<PngWriteState>();
  state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state->writer.message, detail::png_fail, detail::png_quiet);
  if (state->png == nullptr) return std::unexpected(std::string("out of memory"));
  state->info = png_create_info_struct(state->png);
  if (state->info == nullptr) return std::unexpected(std::string("out of memory"));
  if (setjmp(png_jmpbuf(state->png)) != 0) return std::unexpected(std::string(state->writer.message));
  png_set_write_fn(state->png, &state->writer, png_write_bytes, png_flush_nothing);
  static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  const int depth = picture.samples == Samples::U16 ? 16 : 8;
  png_set_IHDR(state->png, state->info, picture.width, picture.height, depth,
               kTypes[std::clamp<int>(picture.channels, 1, 4) - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Speed before size: deflate's fastest level, and each row's filter
  // picked from none, sub and up.
  png_set_compression_level(state->png, Z_BEST_SPEED);
  png_set_filter(state->png, PNG_FILTER_TYPE_BASE, PNG_FAST_FILTERS);
  png_write_info(state->png, state->info);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(state->png);
  state->rows.resize(picture.height);
  for (std::size_t y = 0; y < picture.height; ++y) {
    state->rows[y] = const_cast<png_bytep>(picture.data.data() + y * picture.row_bytes());
  }
  png_write_image(state->png, state->rows.data());
  png_write_end(state->png, nullptr);
  return std::move(state->writer.out);
}

Encoded encode_jpeg(const Picture& picture, int quality) {
  if (picture.width == 0 || picture.height == 0) return std::unexpected(std::string("the image has no pixels"));
  const Picture input = to_jpeg_layout(picture);
  const auto state = std::make_unique<JpegWriteState>();
  jpeg_compress_struct* cinfo = &state->cinfo;
  cinfo->err = jpeg_std_error(&state->error.base);
  state->error.base.error_exit = detail::jpeg_fail;
  if (setjmp(state->error.jump) != 0) return std::unexpected(std::string(state->error.message));
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &state->out, &state->size);
  cinfo->image_width = input.width;
  cinfo->image_height = input.height;
  cinfo->input_components = input.channels;
  cinfo->in_color_space = input.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, std::clamp(quality, 0, 100), TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    auto* row = const_cast<JSAMPLE*>(input.data.data() + std::size_t{cinfo->next_scanline} * input.row_bytes());
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return std::string(reinterpret_cast<const char*>(state->out), state->size);
}

Encoded encode_webp_lossless(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0) return std::unexpected(std::string("the image has no pixels"));
  if (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION) {
    return std::unexpected(std::string("the image is too large for WebP"));
  }
  Picture input = to_8bit_keeping_alpha(picture);
  if (input.channels == 3) input = to_rgba8_picture(input);
  WebPConfig config;
  // Transparent pixels keep the colour they store, as in the other formats.
  if (WebPConfigInit(&config) == 0 || WebPConfigLosslessPreset(&config, 2) == 0) {
    return std::unexpected(std::string("the WebP encoder cannot be set up"));
  }
  config.exact = 1;
  WebPPicture pic;
  if (WebPPictureInit(&pic) == 0) return std::unexpected(std::string("the WebP encoder cannot be set up"));
  pic.use_argb = 1;
  pic.width = static_cast<int>(input.width);
  pic.height = static_cast<int>(input.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool imported = WebPPictureImportRGBA(&pic, input.data.data(), static_cast<int>(input.row_bytes())) != 0;
  const bool encoded = imported && WebPEncode(&config, &pic) != 0;
  WebPPictureFree(&pic);
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  if (!encoded) return std::unexpected(std::string("the WebP encoder failed"));
  return out;
}

PixelSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width == 0 || height == 0) return {1, 1};
  const double f = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  const auto side = [&](std::uint32_t v) {
    const double scaled = std::round(static_cast<double>(v) * f);
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

Picture resize(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == picture.width && height == picture.height) return picture;
  Picture out{.width = width, .height = height, .channels = picture.channels, .samples = picture.samples};
  out.data.resize(out.row_bytes() * height);
  if (picture.width == 0 || picture.height == 0) return out;
  switch (picture.samples) {
    case Samples::U8: resize_samples<std::uint8_t>(picture, out); break;
    case Samples::U16: resize_samples<std::uint16_t>(picture, out); break;
    case Samples::F32: resize_samples<float>(picture, out); break;
  }
  return out;
}

}  // namespace tvl_image
