#include "tvl_capture_encode/recorded_gif.h"

#include <vector>

#include "gif_stream.h"
#include "orvane_utils/log.h"
#include "output_file.h"
#include "tvl_capture_encode/gif_palette.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_capture_encode/raw_frames.h"

namespace tvl_capture_encode::gif_codec {
namespace {

constexpr std::string_view kTarget = "tvl_capture_encode::gif_codec";

}  // namespace

std::expected<RecordingGifStats, std::string> encode_raw_frames_to_gif(
    const std::filesystem::path& output, const std::filesystem::path& frames_dir, std::uint32_t frame_count,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint16_t max_colors,
    const EncodeProgress& progress) {
  if (frame_count == 0) return std::unexpected(std::string("No frames to encode"));
  const std::uint64_t frame_length = std::uint64_t{width} * height * 4;

  std::vector<std::vector<std::uint8_t>> samples;
  const std::uint32_t step = frame_count >= 8 ? frame_count / 8 : 1;
  for (std::uint64_t i = 0; i < frame_count; i += step) {
    auto rgb = read_raw_frame_rgb(frames_dir, frame_length, static_cast<std::uint32_t>(i));
    if (!rgb) continue;  // a frame the palette can do without
    auto sample = downsample_rgb(*rgb, width, height, 40000);
    if (!sample) return std::unexpected(std::move(sample.error()));
    samples.push_back(std::move(*sample));
  }
  if (samples.empty()) return std::unexpected(std::string("No readable frames to build a palette from"));
  auto palette = GlobalPalette::from_rgb_samples(samples, max_colors);
  if (!palette) return std::unexpected(std::move(palette.error()));

  auto file = detail::OutputFile::create(output);
  if (!file) return std::unexpected("Failed to create file: " + file.error());
  const auto canvas_width = static_cast<std::uint16_t>(width);
  const auto canvas_height = static_cast<std::uint16_t>(height);
  auto stream = detail::GifStream::open(*file, canvas_width, canvas_height, palette->table());
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (auto loop = (*stream)->loop_forever(); !loop) return std::unexpected(std::move(loop.error()));

  detail::GifFrameLoop frames(**stream, *palette, canvas_width, canvas_height);
  for (std::uint32_t i = 0; i < frame_count; ++i) {
    if (progress.cancelled && progress.cancelled()) {
      orvane_utils::log::info(kTarget, "[Capture] encoding cancelled at frame {}/{}", i, progress.total_frames);
      // The temporary file goes with `file`: nothing is left at `output`.
      return RecordingGifStats{width, height, 0, 0, true};
    }
    if (progress.on_progress) progress.on_progress(i + 1, progress.total_frames);
    auto rgb = read_raw_frame_rgb(frames_dir, frame_length, i);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    if (auto added = frames.add(*rgb, frame_delay_cs_at(i, fps)); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (auto last = frames.finish(); !last) return std::unexpected(std::move(last.error()));
  if (auto finished = (*stream)->finish(); !finished) return std::unexpected(std::move(finished.error()));
  if (auto committed = file->commit(); !committed) {
    return std::unexpected("Failed to write frame: " + committed.error());
  }
  return RecordingGifStats{width, height, frames.frames_written(), frames.frames_merged(), false};
}

}  // namespace tvl_capture_encode::gif_codec
