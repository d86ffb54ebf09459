#include "tvl_capture_encode/gif_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gif_stream.h"
#include "output_file.h"
#include "resample.h"
#include "tvl_capture_encode/resize.h"

namespace tvl_capture_encode::gif_codec {
namespace {

constexpr std::uint32_t kSampleMaxPixels = 40000;

// The encoding loop over frames at the canvas size, into an open file.
std::expected<void, std::string> encode_gif_frames(detail::OutputFile& file, std::uint16_t width,
                                                   std::uint16_t height, std::span<const RgbFrame> frames,
                                                   std::uint16_t max_colors) {
  if (frames.empty()) return std::unexpected(std::string("No frames to encode"));
  auto samples = palette_samples(frames, width, height);
  if (!samples) return std::unexpected(std::move(samples.error()));
  auto palette = GlobalPalette::from_rgb_samples(*samples, max_colors);
  if (!palette) return std::unexpected(std::move(palette.error()));
  samples->clear();

  auto stream = detail::GifStream::open(file, width, height, palette->table());
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (auto loop = (*stream)->loop_forever(); !loop) return loop;
  detail::GifFrameLoop frame_loop(**stream, *palette, width, height);
  for (const RgbFrame& frame : frames) {
    if (auto added = frame_loop.add(frame.rgb, frame.delay_cs); !added) return added;
  }
  if (auto last = frame_loop.finish(); !last) return last;
  return (*stream)->finish();
}

std::expected<RgbFrame, std::string> resize_frame(const RgbFrame& frame, std::uint16_t source_width,
                                                  std::uint16_t source_height, std::uint16_t output_width,
                                                  std::uint16_t output_height) {
  auto resized = resize_rgb(frame.rgb, source_width, source_height, output_width, output_height);
  if (!resized) return std::unexpected(std::move(resized.error()));
  RgbFrame out;
  out.rgb = std::move(*resized);
  out.delay_cs = frame.delay_cs;
  return out;
}

}  // namespace

std::expected<void, std::string> write_rgb_gif(const std::filesystem::path& path, std::uint16_t width,
                                               std::uint16_t height, std::span<const RgbFrame> frames,
                                               std::uint16_t max_colors) {
  return write_rgb_gif_scaled(path, width, height, width, height, frames, max_colors);
}

std::expected<void, std::string> write_rgb_gif_scaled(const std::filesystem::path& path,
                                                      std::uint16_t source_width, std::uint16_t source_height,
                                                      std::uint16_t output_width, std::uint16_t output_height,
                                                      std::span<const RgbFrame> frames,
                                                      std::uint16_t max_colors) {
  auto file = detail::OutputFile::create(path);
  if (!file) return std::unexpected("Create: " + file.error());
  std::expected<void, std::string> encoded;
  if (output_width == source_width && output_height == source_height) {
    encoded = encode_gif_frames(*file, output_width, output_height, frames, max_colors);
  } else {
    std::vector<RgbFrame> resized;
    resized.reserve(frames.size());
    for (const RgbFrame& frame : frames) {
      auto one = resize_frame(frame, source_width, source_height, output_width, output_height);
      if (!one) return std::unexpected(std::move(one.error()));
      resized.push_back(std::move(*one));
    }
    encoded = encode_gif_frames(*file, output_width, output_height, resized, max_colors);
  }
  if (!encoded) return encoded;
  if (auto committed = file->commit(); !committed) return std::unexpected("Failed to write frame: " + committed.error());
  return {};
}

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> palette_samples(
    std::span<const RgbFrame> frames, std::uint32_t width, std::uint32_t height) {
  std::vector<std::vector<std::uint8_t>> samples;
  const std::size_t step = std::max<std::size_t>(frames.size() / 8, 1);
  for (std::size_t i = 0; i < frames.size(); i += step) {
    auto sample = downsample_rgb(frames[i].rgb, width, height, kSampleMaxPixels);
    if (!sample) return std::unexpected(std::move(sample.error()));
    samples.push_back(std::move(*sample));
  }
  return samples;
}

std::expected<std::vector<std::uint8_t>, std::string> downsample_rgb(std::span<const std::uint8_t> rgb,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t max_pixels) {
  if (width == 0 || height == 0) return std::unexpected(std::string("Zero-sized frame"));
  const std::uint64_t bytes = std::uint64_t{width} * 3 * height;  // cannot overflow 64 bits
  if (rgb.size() < bytes) return std::unexpected(std::string("Invalid frame dimensions"));
  const std::uint64_t area = std::uint64_t{width} * height;
  const std::uint32_t pixels =
      area > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(area);
  if (pixels <= max_pixels) return std::vector<std::uint8_t>(rgb.begin(), rgb.end());
  const double f = std::sqrt(static_cast<double>(max_pixels) / (static_cast<double>(width) * height));
  const std::uint32_t w = detail::scaled_side(width * f);
  const std::uint32_t h = detail::scaled_side(height * f);
  return detail::resample(rgb.data(), width, height, std::size_t{width} * 3, 3, w, h, detail::Filter::kTriangle);
}

std::optional<Bounds> changed_bounds(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                                     std::size_t row_length, std::size_t rows) {
  std::optional<Bounds> bounds;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* a = previous.data() + r * row_length;
    const std::uint8_t* b = current.data() + r * row_length;
    if (std::memcmp(a, b, row_length) == 0) continue;
    std::size_t first = 0;
    while (a[first] == b[first]) ++first;
    std::size_t last = row_length - 1;
    while (a[last] == b[last]) --last;
    if (!bounds) {
      bounds = Bounds{first, r, last, r};
    } else {
      bounds->left = std::min(bounds->left, first);
      bounds->right = std::max(bounds->right, last);
      bounds->bottom = r;
    }
  }
  return bounds;
}

std::uint16_t quality_to_colors(std::uint32_t quality) {
  const std::uint32_t q = std::clamp<std::uint32_t>(quality, 1, 30);
  if (q <= 10) return 255;
  const float colors = 255.0f - static_cast<float>(q - 10) / 20.0f * 191.0f;
  return static_cast<std::uint16_t>(std::clamp(std::round(colors), 2.0f, 255.0f));
}

std::pair<std::uint32_t, std::uint32_t> compute_output_dimensions_for(std::uint32_t width, std::uint32_t height,
                                                                      tvl_models::GifResolution resolution,
                                                                      double scale) {
  const double w = std::max<std::uint32_t>(width, 1);
  const double h = std::max<std::uint32_t>(height, 1);
  const double fit = std::min({1200.0 / w, 900.0 / h, 1.0});
  double factor = 1;
  switch (resolution) {
    case tvl_models::GifResolution::kSmall:
      factor = fit;
      break;
    case tvl_models::GifResolution::kBalanced:
      factor = std::max(fit, std::min(1.0 / std::max(scale, 1.0), 1.0));
      break;
    case tvl_models::GifResolution::kSharp:
      factor = 1;
      break;
  }
  return {detail::scaled_side(w * factor), detail::scaled_side(h * factor)};
}

std::uint16_t frame_delay_cs_at(std::uint32_t index, std::uint32_t fps) {
  const std::uint64_t rate = std::max<std::uint32_t>(fps, 1);
  const std::uint64_t i = index;
  const std::uint64_t end = (i + 1) * 1000 / rate / 10;
  const std::uint64_t start = i * 1000 / rate / 10;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(end - start, 65535));
}

}  // namespace tvl_capture_encode::gif_codec
