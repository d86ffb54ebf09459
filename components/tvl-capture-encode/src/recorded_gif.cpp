#include "tvl_capture_encode/recorded_gif.h"

#include <algorithm>
#include <span>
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
// The changed pixels the palette sees over a whole recording, at most (as
// many as its eight sampled frames hold together).
constexpr std::uint64_t kChangedSampleBudget = 8 * 40000;

// Appends to `out` the pixels of `current` that differ from `previous`
// (both RGB, the same size), at most `most` of them, taken evenly.
void add_changed_pixels(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                        std::uint64_t most, std::vector<std::uint8_t>& out) {
  std::vector<std::size_t> changed;
  for (std::size_t k = 0; k + 2 < current.size(); k += 3) {
    if (current[k] != previous[k] || current[k + 1] != previous[k + 1] || current[k + 2] != previous[k + 2]) {
      changed.push_back(k);
    }
  }
  const std::size_t stride = changed.size() > most ? (changed.size() + most - 1) / most : 1;
  for (std::size_t j = 0; j < changed.size(); j += stride) {
    out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(changed[j]),
               current.begin() + static_cast<std::ptrdiff_t>(changed[j] + 3));
  }
}

}  // namespace

std::expected<RecordingGifStats, std::string> encode_raw_frames_to_gif(
    const std::filesystem::path& output, const std::filesystem::path& frames_dir, std::uint32_t frame_count,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint16_t max_colors,
    const EncodeProgress& progress) {
  if (frame_count == 0) return std::unexpected(std::string("No frames to encode"));
  const std::uint64_t frame_length = std::uint64_t{width} * height * 4;

  // Some eight frames spread over the recording give the palette the
  // picture. What changes between frames (a click's ring, the pointer, a
  // menu) may last a few frames and fall between them: its colours were then
  // missing from the table, mapped to the nearest ones (a blue ring on a
  // white page to white) and merged away with the frames they changed. The
  // pixels each frame changes are sampled too, a bounded share per frame.
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<std::uint8_t> changes;
  const std::uint32_t step = frame_count >= 8 ? frame_count / 8 : 1;
  const std::uint64_t changes_per_frame = std::max<std::uint64_t>(kChangedSampleBudget / frame_count, 64);
  std::vector<std::uint8_t> previous;
  for (std::uint32_t i = 0; i < frame_count; ++i) {
    if (progress.cancelled && progress.cancelled()) {
      orvane_utils::log::info(kTarget, "[Capture] encoding cancelled at frame {}/{}", i, progress.total_frames);
      return RecordingGifStats{width, height, 0, 0, true};
    }
    auto rgb = read_raw_frame_rgb(frames_dir, frame_length, i);
    if (!rgb) continue;  // a frame the palette can do without
    if (i % step == 0) {
      auto sample = downsample_rgb(*rgb, width, height, 40000);
      if (!sample) return std::unexpected(std::move(sample.error()));
      samples.push_back(std::move(*sample));
    }
    if (previous.size() == rgb->size()) add_changed_pixels(previous, *rgb, changes_per_frame, changes);
    previous = std::move(*rgb);
  }
  if (samples.empty()) return std::unexpected(std::string("No readable frames to build a palette from"));
  if (!changes.empty()) samples.push_back(std::move(changes));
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
