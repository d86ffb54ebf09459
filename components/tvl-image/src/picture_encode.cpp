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
#include <new>
#include <optional>
#include <system_error>
#include <thread>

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

// A large 8-bit picture is filtered and deflated in bands of rows, each on
// a thread of its own, as parallel gzip does: each band a raw deflate
// stream ended on a byte boundary (a sync flush), the last one finished;
// after the zlib header they make one stream, whose check value is the
// bands' own combined. Each band starts without the one before it as
// history, which costs a few bytes at each seam.
constexpr std::size_t kBandedBytes = std::size_t{1} << 20;
constexpr unsigned kMostBands = 8;
constexpr std::uint32_t kLeastBandRows = 32;
// IDAT chunks of at most this many bytes.
constexpr std::size_t kIdatBytes = std::size_t{1} << 20;

struct Band {
  std::uint32_t first = 0;  // rows [first, last)
  std::uint32_t last = 0;
  std::string deflated;
  uLong adler = 0;
  uLong filtered_bytes = 0;
  bool failed = false;
};

// A row's filter byte and bytes: of none, sub and up the one whose bytes,
// taken as signed, sum smallest (libpng's own heuristic).
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, std::size_t pixel,
                std::uint8_t* out, std::vector<std::uint8_t>& scratch) {
  const auto cost = [](const std::uint8_t* b, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += b[i] < 128 ? b[i] : 256 - b[i];
    return sum;
  };
  scratch.resize(bytes * 2);
  std::uint8_t* sub = scratch.data();
  std::uint8_t* up = scratch.data() + bytes;
  for (std::size_t i = 0; i < bytes; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - (i >= pixel ? row[i - pixel] : 0));
  std::uint64_t best = cost(row, bytes);
  std::uint8_t kind = 0;
  const std::uint8_t* chosen = row;
  if (const auto c = cost(sub, bytes); c < best) {
    best = c;
    kind = 1;
    chosen = sub;
  }
  if (above != nullptr) {
    for (std::size_t i = 0; i < bytes; ++i) up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    if (cost(up, bytes) < best) {
      kind = 2;
      chosen = up;
    }
  }
  out[0] = kind;
  std::memcpy(out + 1, chosen, bytes);
}

void deflate_rows(const Picture& picture, Band& band, bool last) {
  const std::size_t bytes = picture.row_bytes();
  const std::size_t pixel = std::size_t{picture.channels};
  std::vector<std::uint8_t> filtered((bytes + 1) * (band.last - band.first));
  std::vector<std::uint8_t> scratch;
  for (std::uint32_t y = band.first; y < band.last; ++y) {
    const std::uint8_t* row = picture.data.data() + y * bytes;
    filter_row(row, y > 0 ? row - bytes : nullptr, bytes, pixel, filtered.data() + (y - band.first) * (bytes + 1),
               scratch);
  }
  band.filtered_bytes = static_cast<uLong>(filtered.size());
  band.adler = adler32(adler32(0L, Z_NULL, 0), filtered.data(), static_cast<uInt>(filtered.size()));
  // Room for the worst case (zlib's bound for any settings) and the
  // flush's empty block, set aside before the stream holds memory.
  band.deflated.resize(deflateBound(Z_NULL, static_cast<uLong>(filtered.size())) + 16);
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.failed = true;
    return;
  }
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
  z.avail_out = static_cast<uInt>(band.deflated.size());
  const int done = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  // A sync flush that filled the room may have left its marker half
  // written.
  band.failed = last ? done != Z_STREAM_END : (done != Z_OK || z.avail_in != 0 || z.avail_out == 0);
  band.deflated.resize(z.total_out);
  deflateEnd(&z);
}

// On a helper thread too: a band without memory fails, it does not end the
// program.
void deflate_band(const Picture& picture, Band& band, bool last) {
  try {
    deflate_rows(picture, band, last);
  } catch (const std::bad_alloc&) {
    band.failed = true;
  }
}

// The zlib stream of the picture's filtered rows, made in bands; none when
// zlib failed.
std::optional<std::string> banded_zlib_stream(const Picture& picture) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto count = std::clamp<std::uint32_t>(picture.height / kLeastBandRows, 1, std::min(cores, kMostBands));
  std::vector<Band> bands(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bands[i].first = static_cast<std::uint32_t>(std::uint64_t{picture.height} * i / count);
    bands[i].last = static_cast<std::uint32_t>(std::uint64_t{picture.height} * (i + 1) / count);
  }
  {
    std::vector<std::jthread> helpers;
    for (std::uint32_t i = 1; i < count; ++i) {
      try {
        helpers.emplace_back([&picture, &band = bands[i], last = i + 1 == count] { deflate_band(picture, band, last); });
      } catch (const std::system_error&) {
        // No thread to be had: this one does the band itself.
        deflate_band(picture, bands[i], i + 1 == count);
      }
    }
    deflate_band(picture, bands[0], count == 1);
  }
  std::string stream = {'\x78', '\x01'};
  uLong adler = adler32(0L, Z_NULL, 0);
  for (const Band& band : bands) {
    if (band.failed) return std::nullopt;
    stream += band.deflated;
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered_bytes));
  }
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>((adler >> shift) & 0xff));
  return stream;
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
  if (depth == 8 && picture.data.size() >= kBandedBytes) {
    const auto stream = banded_zlib_stream(picture);
    if (!stream) return std::unexpected(std::string("the image could not be compressed"));
    for (std::size_t at = 0; at < stream->size(); at += kIdatBytes) {
      const std::size_t n = std::min(kIdatBytes, stream->size() - at);
      png_write_chunk(state->png, reinterpret_cast<png_const_bytep>("IDAT"),
                      reinterpret_cast<png_const_bytep>(stream->data() + at), n);
    }
    png_write_chunk(state->png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    return std::move(state->writer.out);
  }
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
