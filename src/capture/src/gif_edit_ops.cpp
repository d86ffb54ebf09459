#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "orvane_utils/log.h"
#include "tavrel_lib/capture/gif_edit.h"
#include "tavrel_lib/capture/gif_export.h"
#include "tavrel_lib/capture/gif_paths.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_capture_encode/resize.h"
#include "tvl_image/image_codec.h"

namespace tavrel_lib::capture::gif {
namespace {

namespace fs = std::filesystem;
namespace codec = tvl_capture_encode::gif_codec;
using tvl_capture_encode::gif_codec::DecodedGif;

constexpr std::string_view kGifEditTarget = "tavrel_lib::capture::gif";
// Edits write at the recording's quality: a palette of 255 colours.
constexpr std::uint16_t kGifEditColors = 255;
// A still image is read whole before it is decoded; past this it is not
// an image anyone stamps or inserts.
constexpr std::uintmax_t kGifEditImageFileLimit = std::uintmax_t{256} << 20;

using EditResult = std::expected<fs::path, std::string>;

// The common frame of the eight edits: decode, change, write a new file.
template <typename Change>
EditResult edit_frames(const fs::path& input, const fs::path& captures_dir, std::string_view prefix, Change change) {
  auto decoded = codec::decode_gif_to_frames(input);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (auto changed = change(*decoded); !changed) return std::unexpected(std::move(changed.error()));
  const auto output = unique_output_path(captures_dir, fmt::format("{}_", prefix), ".gif", std::chrono::system_clock::now);
  auto written = codec::write_rgb_gif(output, decoded->width, decoded->height, decoded->frames, kGifEditColors);
  if (!written) return std::unexpected(std::move(written.error()));
  return output;
}

using Changed = std::expected<void, std::string>;

std::vector<std::uint8_t> rgb_of(const RgbaImage& image) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{image.width} * image.height * 3);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    rgb.insert(rgb.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
               image.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  return rgb;
}

std::uint8_t grey_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float l = (static_cast<float>(r) * 0.299F + static_cast<float>(g) * 0.587F) + static_cast<float>(b) * 0.114F;
  return static_cast<std::uint8_t>(std::clamp(std::lround(l), 0L, 255L));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> crop_rgb(std::span<const std::uint8_t> rgb, std::uint16_t width,
                                                               std::uint16_t height, std::uint32_t x, std::uint32_t y,
                                                               std::uint32_t crop_width, std::uint32_t crop_height) {
  if (std::uint64_t{x} + crop_width > width || std::uint64_t{y} + crop_height > height || crop_width == 0 ||
      crop_height == 0 || rgb.size() < std::size_t{width} * height * 3) {
    return std::unexpected(std::string("Crop region out of bounds"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{crop_width} * crop_height * 3);
  for (std::uint32_t row = y; row < y + crop_height; ++row) {
    const auto from = rgb.begin() + static_cast<std::ptrdiff_t>((std::size_t{row} * width + x) * 3);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(std::size_t{crop_width} * 3));
  }
  return out;
}

std::vector<std::uint8_t> overlay_watermark_rgb(std::span<const std::uint8_t> rgb, std::uint16_t width,
                                                std::uint16_t height, const RgbaImage& mark, std::uint32_t x,
                                                std::uint32_t y, std::uint8_t opacity) {
  std::vector<std::uint8_t> out(rgb.begin(), rgb.end());
  const std::size_t held = out.size() / 3;
  for (std::uint32_t row = 0; row < mark.height; ++row) {
    const std::uint64_t fy = std::uint64_t{y} + row;
    if (fy >= height) break;
    for (std::uint32_t column = 0; column < mark.width; ++column) {
      const std::uint64_t fx = std::uint64_t{x} + column;
      if (fx >= width) break;
      const std::size_t m = (std::size_t{row} * mark.width + column) * 4;
      if (m + 3 >= mark.pixels.size()) return out;
      const std::uint32_t a = std::uint32_t{mark.pixels[m + 3]} * opacity;
      if (a < 255) continue;
      const std::uint32_t l = a / 255;
      const std::size_t f = static_cast<std::size_t>(fy * width + fx);
      if (f >= held) return out;
      for (std::size_t c = 0; c < 3; ++c) {
        out[f * 3 + c] = static_cast<std::uint8_t>((std::uint32_t{out[f * 3 + c]} * (255 - l) + mark.pixels[m + c] * l) / 255);
      }
    }
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> watermark_size(std::uint32_t mark_width, std::uint32_t mark_height,
                                                       std::uint16_t width, std::uint16_t height, float scale) {
  const float target = std::max(static_cast<float>(std::min(width, height)) * scale, 1.0F);
  const auto e = static_cast<std::uint64_t>(target);
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  if (mark_width < mark_height) {
    h = e;
    w = std::uint64_t{mark_width} * e / mark_height;
  } else {
    w = e;
    h = std::uint64_t{mark_height} * e / std::max<std::uint32_t>(mark_width, 1);
  }
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(w, 1)), static_cast<std::uint32_t>(std::max<std::uint64_t>(h, 1))};
}

std::pair<std::uint32_t, std::uint32_t> watermark_corner(tvl_models::WatermarkPosition position, std::uint32_t w,
                                                         std::uint32_t h, std::uint16_t width, std::uint16_t height) {
  using tvl_models::WatermarkPosition;
  const std::uint32_t free_x = width > w ? width - w : 0;
  const std::uint32_t free_y = height > h ? height - h : 0;
  switch (position) {
    case WatermarkPosition::kTopLeft: return {0, 0};
    case WatermarkPosition::kTopRight: return {free_x, 0};
    case WatermarkPosition::kBottomLeft: return {0, free_y};
    case WatermarkPosition::kBottomRight: return {free_x, free_y};
    case WatermarkPosition::kCenter: return {free_x / 2, free_y / 2};
  }
  return {0, 0};
}

std::expected<RgbaImage, std::string> read_still_image(const fs::path& path) {
  const auto format = tvl_image::format_from_extension(path);
  if (!format) return std::unexpected(fmt::format("no image format has the extension of {}", path.filename().string()));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > kGifEditImageFileLimit) return std::unexpected(fmt::format("the file is larger than {} bytes", kGifEditImageFileLimit));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}", path.string()));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  auto decoded = tvl_image::decode(bytes, *format);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return RgbaImage{decoded->width, decoded->height, std::move(decoded->rgba)};
}

EditResult crop_gif_impl(const fs::path& input, const fs::path& captures_dir, std::uint32_t x, std::uint32_t y,
                         std::uint32_t width, std::uint32_t height) {
  return edit_frames(input, captures_dir, "edit_crop", [&](DecodedGif& gif) -> Changed {
    if (std::uint64_t{x} + width > gif.width || std::uint64_t{y} + height > gif.height) {
      return std::unexpected(fmt::format("Crop region ({}, {}, {}, {}) out of bounds {}x{}", x, y, width, height,
                                         gif.width, gif.height));
    }
    for (auto& frame : gif.frames) {
      auto cropped = crop_rgb(frame.rgb, gif.width, gif.height, x, y, width, height);
      if (!cropped) return std::unexpected(std::move(cropped.error()));
      frame.rgb = std::move(*cropped);
    }
    gif.width = static_cast<std::uint16_t>(width);
    gif.height = static_cast<std::uint16_t>(height);
    return {};
  });
}

EditResult delete_gif_frames_impl(const fs::path& input, const fs::path& captures_dir,
                                  const std::set<std::uint64_t>& indices) {
  return edit_frames(input, captures_dir, "edit_del", [&](DecodedGif& gif) -> Changed {
    std::vector<RgbFrame> kept;
    kept.reserve(gif.frames.size());
    for (std::size_t i = 0; i < gif.frames.size(); ++i) {
      if (!indices.contains(i)) kept.push_back(std::move(gif.frames[i]));
    }
    if (kept.empty()) return std::unexpected(std::string("Cannot delete all frames"));
    gif.frames = std::move(kept);
    return {};
  });
}

EditResult insert_gif_frame_impl(const fs::path& input, const fs::path& image, const fs::path& captures_dir,
                                 std::uint64_t index, std::uint16_t delay_cs) {
  return edit_frames(input, captures_dir, "edit_ins", [&](DecodedGif& gif) -> Changed {
    if (index > gif.frames.size()) {
      return std::unexpected(fmt::format("insert_at_index {} out of range 0..{}", index, gif.frames.size()));
    }
    auto picture = read_still_image(image);
    if (!picture) return std::unexpected(fmt::format("Open image: {}", picture.error()));
    // The alpha is dropped before the picture is stretched: what shows is
    // the colours it stores, also under transparent parts.
    for (std::size_t i = 3; i < picture->pixels.size(); i += 4) picture->pixels[i] = 255;
    if (picture->width != gif.width || picture->height != gif.height) {
      *picture = tvl_capture_encode::resample_rgba_linear(picture->view(), gif.width, gif.height);
    }
    gif.frames.insert(gif.frames.begin() + static_cast<std::ptrdiff_t>(index), RgbFrame{rgb_of(*picture), delay_cs});
    return {};
  });
}

EditResult reorder_gif_frames_impl(const fs::path& input, std::span<const std::uint32_t> order,
                                   const fs::path& captures_dir) {
  return edit_frames(input, captures_dir, "edit_reorder", [&](DecodedGif& gif) -> Changed {
    const auto count = gif.frames.size();
    if (order.size() != count) {
      return std::unexpected(fmt::format("order length {} must equal frame count {}", order.size(), count));
    }
    std::vector<bool> seen(count, false);
    for (const auto i : order) {
      if (i >= count || seen[i]) return std::unexpected(std::string("order must be a permutation of 0..frame_count"));
      seen[i] = true;
    }
    gif.frames = codec::frames_in_order(gif.frames, order);
    return {};
  });
}

EditResult duplicate_gif_frame_impl(const fs::path& input, const fs::path& captures_dir, std::uint64_t index,
                                    std::optional<std::uint16_t> delay_cs) {
  return edit_frames(input, captures_dir, "edit_dup", [&](DecodedGif& gif) -> Changed {
    if (index >= gif.frames.size()) {
      return std::unexpected(fmt::format("frame_index {} out of range 0..{}", index, gif.frames.size()));
    }
    RgbFrame copy = gif.frames[index];
    if (delay_cs) copy.delay_cs = *delay_cs;
    gif.frames.insert(gif.frames.begin() + static_cast<std::ptrdiff_t>(index + 1), std::move(copy));
    return {};
  });
}

EditResult set_gif_frame_delays_impl(const fs::path& input, std::span<const std::uint16_t> delays_cs,
                                     const fs::path& captures_dir) {
  return edit_frames(input, captures_dir, "edit_delay", [&](DecodedGif& gif) -> Changed {
    if (delays_cs.size() != gif.frames.size()) {
      return std::unexpected(fmt::format("delays_centisec length {} must equal frame count {}", delays_cs.size(),
                                         gif.frames.size()));
    }
    for (std::size_t i = 0; i < delays_cs.size(); ++i) gif.frames[i].delay_cs = std::max<std::uint16_t>(delays_cs[i], 1);
    return {};
  });
}

EditResult add_gif_image_watermark_impl(const fs::path& input, const fs::path& mark, const fs::path& captures_dir,
                                        float scale, tvl_models::WatermarkPosition position, std::uint8_t opacity) {
  return edit_frames(input, captures_dir, "edit_wm", [&](DecodedGif& gif) -> Changed {
    auto picture = read_still_image(mark);
    if (!picture) return std::unexpected(fmt::format("Open watermark: {}", picture.error()));
    const auto [w, h] = watermark_size(picture->width, picture->height, gif.width, gif.height, scale);
    const auto sized = tvl_capture_encode::resample_rgba_linear(picture->view(), w, h);
    const auto [x, y] = watermark_corner(position, w, h, gif.width, gif.height);
    for (auto& frame : gif.frames) frame.rgb = overlay_watermark_rgb(frame.rgb, gif.width, gif.height, sized, x, y, opacity);
    return {};
  });
}

EditResult apply_gif_effect_impl(const fs::path& input, const fs::path& captures_dir,
                                 tvl_models::GifEffectType effect) {
  return edit_frames(input, captures_dir, "edit_fx", [&](DecodedGif& gif) -> Changed {
    if (effect == tvl_models::GifEffectType::kReverse) {
      std::ranges::reverse(gif.frames);
      return {};
    }
    for (auto& frame : gif.frames) {
      for (std::size_t i = 0; i + 2 < frame.rgb.size(); i += 3) {
        const auto l = grey_of(frame.rgb[i], frame.rgb[i + 1], frame.rgb[i + 2]);
        frame.rgb[i] = frame.rgb[i + 1] = frame.rgb[i + 2] = l;
      }
    }
    return {};
  });
}

std::expected<std::vector<RgbFrame>, std::string> trim_frames(std::vector<RgbFrame> frames, float start, float end,
                                                              std::optional<std::uint32_t> fps) {
  if (frames.empty()) return std::unexpected(std::string("GIF has no frames"));
  std::vector<float> ends;
  ends.reserve(frames.size());
  float t = 0;
  for (const auto& frame : frames) {
    t += static_cast<float>(frame.delay_cs) / 100.0F;
    ends.push_back(t);
  }
  const float total = ends.back();
  if (end > total) {
    return std::unexpected(fmt::format("end_time_sec {} exceeds GIF duration {:.2f}", end, total));
  }
  std::vector<RgbFrame> kept;
  std::vector<float> kept_ends;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const float begin = i == 0 ? 0.0F : ends[i - 1];
    if (ends[i] > start && begin < end) {
      // A frame the range cuts shows for the part inside it only: a
      // recording folds a still screen into one long frame, which kept
      // whole would make the trim last longer than asked.
      const float shown = std::min(ends[i], end) - std::max(begin, start);
      const auto delay = static_cast<std::uint16_t>(std::lround(shown * 100.0F));
      if (delay == 0) continue;
      kept.push_back(std::move(frames[i]));
      kept.back().delay_cs = delay;
      kept_ends.push_back(ends[i]);
    }
  }
  if (kept.empty()) return std::unexpected(std::string("No frames in the selected time range"));
  if (!fps) return kept;
  const auto f = gif_export::resample_rate(*fps);
  const auto delay = static_cast<std::uint16_t>(std::lround(100.0 / f));
  const float step = 1.0F / static_cast<float>(f);
  std::vector<RgbFrame> sampled;
  std::size_t at = 0;
  for (float s = start; s < end; s += step) {
    while (at < kept_ends.size() && !(kept_ends[at] > s)) ++at;
    if (at == kept_ends.size()) break;
    sampled.push_back({kept[at].rgb, delay});
  }
  if (sampled.empty()) sampled.push_back({kept.front().rgb, delay});
  return sampled;
}

std::expected<fs::path, std::string> trim_gif_impl(const TrimJob& job) {
  auto decoded = codec::decode_gif_to_frames(job.input);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto frames = trim_frames(std::move(decoded->frames), job.start_sec, job.end_sec, job.output_fps);
  if (!frames) return std::unexpected(std::move(frames.error()));
  const auto [width, height] = gif_export::export_size(decoded->width, decoded->height, job.scale_percent, false);
  auto written = codec::write_rgb_gif_scaled(job.output, decoded->width, decoded->height, width, height, *frames,
                                             job.max_colors);
  if (!written) return std::unexpected(std::move(written.error()));
  orvane_utils::log::info(kGifEditTarget, "[Capture] GIF trim saved: {}", job.output.string());
  return job.output;
}

fs::path default_trim_path(const fs::path& captures_dir, float start, float end,
                           const std::function<std::chrono::system_clock::time_point()>& wall) {
  return unique_output_path(captures_dir, "trim_", fmt::format("_{:.1f}s_{:.1f}s.gif", start, end), wall);
}

EditResult run_edit_task(std::string_view prefix, const std::function<EditResult()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{}{}", prefix, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("{}the edit ended abnormally", prefix));
  }
}

}  // namespace tavrel_lib::capture::gif
