#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orvane_utils/log.h"
#include "tavrel_lib/capture/gif_export.h"
#include "tavrel_lib/capture/gif_paths.h"
#include "tvl_capture_encode/apng_writer.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_capture_encode/resize.h"
#include "tvl_capture_encode/webp_writer.h"

namespace tavrel_lib::capture::gif_export {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kGifExportTarget = "tavrel_lib::capture::gif_export";
constexpr std::uint32_t kMaxScalePercent = 400;
// Past this a side is neither an image anyone views nor one the encoders
// are sure to take; 400 % of a large GIF would otherwise pass 16 bits.
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint32_t kMaxRate = 30;
constexpr std::uint32_t kDefaultQuality = 10;

std::string_view log_name(tvl_models::ExportFormat format) {
  switch (format) {
    case tvl_models::ExportFormat::kGif: return "Gif";
    case tvl_models::ExportFormat::kApng: return "Apng";
    case tvl_models::ExportFormat::kMp4: return "Mp4";
    case tvl_models::ExportFormat::kWebp: return "Webp";
  }
  return "Gif";
}

}  // namespace

std::expected<std::vector<RgbFrame>, std::string> slice_frames_by_time(std::vector<RgbFrame> frames, float start,
                                                                       float end) {
  if (start < 0 || !(start < end)) {
    return std::unexpected(std::string("Invalid time range: start_time_sec must be < end_time_sec"));
  }
  std::vector<RgbFrame> kept;
  float t = 0;
  for (auto& frame : frames) {
    const float begin = t;
    t += static_cast<float>(frame.delay_cs) / 100.0F;
    if (t > start && begin < end) kept.push_back(std::move(frame));
  }
  if (kept.empty()) return std::unexpected(std::string("No frames in the selected time range"));
  return kept;
}

std::uint32_t resample_rate(std::uint32_t fps) { return fps == 0 ? 1 : std::min(fps, kMaxRate); }

std::vector<RgbFrame> resample_frames(std::span<const RgbFrame> frames, std::uint32_t fps) {
  const auto f = resample_rate(fps);
  const auto delay = static_cast<std::uint16_t>(std::lround(100.0 / f));
  std::vector<float> ends;
  ends.reserve(frames.size());
  float total = 0;
  for (const auto& frame : frames) {
    total += static_cast<float>(frame.delay_cs) / 100.0F;
    ends.push_back(total);
  }
  std::vector<RgbFrame> out;
  if (total > 0) {
    const float step = 1.0F / static_cast<float>(f);
    std::size_t at = 0;
    for (float t = 0; t < total; t += step) {
      while (at < ends.size() && !(ends[at] > t)) ++at;
      if (at == ends.size()) break;
      out.push_back({frames[at].rgb, delay});
    }
  }
  if (out.empty()) out.push_back({frames.front().rgb, delay});
  return out;
}

std::uint32_t rate_from_delays(std::span<const RgbFrame> frames) {
  std::uint64_t sum = 0;
  for (const auto& frame : frames) sum += std::max<std::uint16_t>(frame.delay_cs, 1);
  const std::uint64_t n = frames.size();
  if (n == 0 || sum > 100 * n) return 1;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(100 * n / sum, 1, kMaxRate));
}

std::uint32_t mp4_crf(std::uint32_t quality) {
  if (quality == 0) return 18;
  return 18 + (10 * std::min<std::uint32_t>(quality, 30) - 10) / 29;
}

std::pair<std::uint16_t, std::uint16_t> export_size(std::uint16_t width, std::uint16_t height,
                                                    std::optional<std::uint32_t> scale_percent, bool even) {
  const auto side = [&](std::uint32_t s) {
    std::uint64_t v = s;
    if (scale_percent) {
      const std::uint64_t p = *scale_percent == 0 ? 1 : std::min(*scale_percent, kMaxScalePercent);
      v = v * p / 100;
    }
    v = std::clamp<std::uint64_t>(v, 1, kMaxSide);
    if (even) v = std::max<std::uint64_t>(v - v % 2, 2);
    return static_cast<std::uint16_t>(v);
  };
  return {side(width), side(height)};
}

std::expected<fs::path, std::string> export_gif_as(const ExportJob& job, const fs::path& captures_dir,
                                                   FfmpegLocator& ffmpeg) {
  using tvl_models::ExportFormat;
  const auto& req = job.request;
  auto decoded = tvl_capture_encode::gif_codec::decode_gif_to_frames(job.input);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto frames = std::move(decoded->frames);
  if (req.start_time_sec && req.end_time_sec) {
    auto sliced = slice_frames_by_time(std::move(frames), *req.start_time_sec, *req.end_time_sec);
    if (!sliced) return std::unexpected(std::move(sliced.error()));
    frames = std::move(*sliced);
  }
  if (req.output_fps) frames = resample_frames(frames, *req.output_fps);
  const bool mp4 = req.format == ExportFormat::kMp4;
  const auto [width, height] = export_size(decoded->width, decoded->height, req.scale_percent, mp4);
  if (width != decoded->width || height != decoded->height) {
    for (auto& frame : frames) {
      auto resized = tvl_capture_encode::resize_rgb(frame.rgb, decoded->width, decoded->height, width, height);
      if (!resized) return std::unexpected(std::move(resized.error()));
      frame.rgb = std::move(*resized);
    }
  }
  const auto output = job.output ? *job.output
                                 : gif::unique_output_path(captures_dir, "export_",
                                                           fmt::format(".{}", format_extension(req.format)),
                                                           std::chrono::system_clock::now);
  const auto quality = req.quality.value_or(kDefaultQuality);
  std::expected<void, std::string> written;
  switch (req.format) {
    case ExportFormat::kGif:
      written = tvl_capture_encode::gif_codec::write_rgb_gif(
          output, width, height, frames, tvl_capture_encode::gif_codec::quality_to_colors(quality));
      break;
    case ExportFormat::kApng: written = tvl_capture_encode::apng::write_apng(output, width, height, frames); break;
    case ExportFormat::kWebp:
      written = tvl_capture_encode::webp::write_rgb_animated_webp(output, width, height, frames, quality);
      break;
    case ExportFormat::kMp4: {
      const auto program = ffmpeg.find();
      if (!program) return std::unexpected(std::string("ffmpeg-not-found"));
      // Resampled frames play at the rate they were resampled at, or the
      // video would run faster than the GIF. A video has one frame rate:
      // frames of unequal delays (a recording's equal frames merged into
      // longer ones) are resampled at the highest rate first, or no single
      // rate would keep each frame on screen as long as the GIF does.
      auto rate = req.output_fps ? resample_rate(*req.output_fps) : rate_from_delays(frames);
      const bool uneven = std::ranges::adjacent_find(frames, [](const RgbFrame& a, const RgbFrame& b) {
                            return a.delay_cs != b.delay_cs;
                          }) != frames.end();
      if (!req.output_fps && uneven) {
        frames = resample_frames(frames, kMaxRate);
        rate = kMaxRate;
      }
      written = write_mp4_with_ffmpeg(*program, output, width, height, frames, rate, quality);
      break;
    }
  }
  if (!written) return std::unexpected(std::move(written.error()));
  orvane_utils::log::info(kGifExportTarget, "[Capture] export_gif_as ({}) -> {}", log_name(req.format), output.string());
  return output;
}

}  // namespace tavrel_lib::capture::gif_export
