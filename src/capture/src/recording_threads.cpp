// The recording's two workers: the capture thread takes an image of the
// region at the recording's rate and sends it on; the frame-processing
// thread brings it to the output size, draws the rings and the pointer and
// writes it as the next frame file.

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "recording_state.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/region_coords.h"
#include "tvl_capture_encode/overlays.h"
#include "tvl_capture_encode/raw_frames.h"
#include "tvl_capture_encode/resize.h"

namespace tavrel_lib::capture::gif {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kGifWorkerTarget = "tavrel_lib::capture::gif";
// How often a paused (or full) recording looks again.
constexpr std::chrono::milliseconds kIdleLook{50};
// How long a ring is drawn after its click.
constexpr std::uint64_t kRingLifeMs = 500;

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

bool is_current(const GifRecorder::State& state, std::uint64_t generation) {
  return state.session && state.session->generation == generation;
}

}  // namespace

std::pair<std::int32_t, std::int32_t> pointer_in_monitor(double pointer_x, double pointer_y, std::int32_t origin_x,
                                                         std::int32_t origin_y, double scale) {
  const auto axis = [scale](double p, std::int32_t origin) {
    const double whole = static_cast<double>(round_to_i32(std::trunc(p)));
    return round_to_i32((whole - origin) * scale);
  };
  return {axis(pointer_x, origin_x), axis(pointer_y, origin_y)};
}

namespace {

// Exactly half the size each way, as a Retina-density capture recorded at
// its size in points is: each output pixel the mean of its 2 x 2 source
// pixels, a linear resampling onto the output size at a fraction of the
// general filter's cost.
tvl_capture_encode::RgbaImage halved(const pixgrab::Image& image) {
  const std::uint32_t w = image.width / 2;
  const std::uint32_t h = image.height / 2;
  tvl_capture_encode::RgbaImage out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* top = image.rgba.data() + std::size_t{y} * 2 * stride;
    const std::uint8_t* bottom = top + stride;
    std::uint8_t* dst = out.pixels.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        const unsigned sum = top[c] + top[4 + c] + bottom[c] + bottom[4 + c];
        dst[c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
      top += 8;
      bottom += 8;
      dst += 4;
    }
  }
  return out;
}

// The pointer's picture blended over the frame from its corner `at`, its
// pixels scaled as the frame's are (nearest pixel); what falls outside is
// skipped.
void lay_cursor(tvl_capture_encode::RgbaImage& frame, const pixgrab::CursorImage& cursor,
                std::pair<std::int32_t, std::int32_t> at, double sx, double sy) {
  const auto out_w = static_cast<std::int64_t>(std::lround(cursor.width * sx));
  const auto out_h = static_cast<std::int64_t>(std::lround(cursor.height * sy));
  if (cursor.rgba.size() < std::size_t{cursor.width} * cursor.height * 4) return;
  for (std::int64_t dy = 0; dy < out_h; ++dy) {
    const std::int64_t y = at.second + dy;
    if (y < 0 || y >= frame.height) continue;
    const auto cy = std::min<std::int64_t>(static_cast<std::int64_t>(dy / sy), cursor.height - 1);
    for (std::int64_t dx = 0; dx < out_w; ++dx) {
      const std::int64_t x = at.first + dx;
      if (x < 0 || x >= frame.width) continue;
      const auto cx = std::min<std::int64_t>(static_cast<std::int64_t>(dx / sx), cursor.width - 1);
      const std::uint8_t* src = &cursor.rgba[(static_cast<std::size_t>(cy) * cursor.width + static_cast<std::size_t>(cx)) * 4];
      std::uint8_t* dst = &frame.pixels[(static_cast<std::size_t>(y) * frame.width + static_cast<std::size_t>(x)) * 4];
      const unsigned a = src[3];
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * (255 - a) + 127) / 255);
    }
  }
}

}  // namespace

tvl_capture_encode::RgbaImage render_frame(pixgrab::Image image, const FrameLook& look) {
  using tvl_capture_encode::annotate::draw_click_ring;
  using tvl_capture_encode::annotate::draw_cursor_arrow;
  tvl_capture_encode::RgbaImage frame;
  const bool complete = image.rgba.size() >= std::size_t{image.width} * image.height * 4;
  if (complete && image.width == 2 * look.output_width && image.height == 2 * look.output_height) {
    frame = halved(image);
  } else if (image.width != look.output_width || image.height != look.output_height) {
    frame = tvl_capture_encode::resample_rgba_linear({image.width, image.height, image.rgba}, look.output_width,
                                                     look.output_height);
  } else {
    frame = {image.width, image.height, std::move(image.rgba)};
  }
  const auto [rx, ry, rw, rh] = look.region;
  const double sx = static_cast<double>(look.output_width) / std::max<std::uint32_t>(rw, 1);
  const double sy = static_cast<double>(look.output_height) / std::max<std::uint32_t>(rh, 1);
  const auto to_frame = [&](std::int32_t x, std::int32_t y) {
    return std::pair{round_to_i32((static_cast<double>(x) - rx) * sx), round_to_i32((static_cast<double>(y) - ry) * sy)};
  };
  const std::int32_t base = round_to_i32(look.scale * 14);
  for (const auto& click : look.clicks) {
    if (click.elapsed_ms > look.now_ms) continue;
    const std::uint64_t age = look.now_ms - click.elapsed_ms;
    // A busy machine can leave more than a ring's life between frames: a
    // click that fell between two is shown as it starts.
    if (age > kRingLifeMs && click.drawn) continue;
    const auto [cx, cy] = to_frame(click.x, click.y);
    const double progress = click.drawn || age < kRingLifeMs ? static_cast<double>(age) / kRingLifeMs : 0.0;
    draw_click_ring(frame.canvas(), cx, cy, base, static_cast<float>(progress));
  }
  if (look.pointer && look.cursor != nullptr && !look.cursor->rgba.empty()) {
    lay_cursor(frame, *look.cursor, to_frame(look.pointer->first - look.cursor->hot_x, look.pointer->second - look.cursor->hot_y),
               sx, sy);
  } else if (look.pointer) {
    const auto [fx, fy] = to_frame(look.pointer->first, look.pointer->second);
    draw_cursor_arrow(frame.canvas(), fx, fy, static_cast<float>(look.scale));
  }
  return frame;
}

void run_capture_thread(GifRecorder::State& state, const RecorderPorts& ports, CaptureJob job,
                        std::shared_ptr<FrameChannel> frames) {
  log::info(kGifWorkerTarget, "[Capture] GIF capture thread started gen={}", job.generation);
  bool warned = false;
  const auto registry = ports.registry ? ports.registry() : nullptr;
  while (true) {
    bool take = false;
    {
      std::lock_guard lock(state.mutex);
      if (!is_current(state, job.generation) || !state.session->is_recording) break;
      take = !state.session->is_paused && !state.session->max_frames_reached;
    }
    if (take) {
      auto monitor = registry ? registry->capture_monitor_by_id(job.monitor_id, job.origin_x, job.origin_y)
                              : std::expected<pixgrab::Monitor, std::string>(std::unexpected(std::string("No monitor found")));
      if (!monitor) {
        log::warn(kGifWorkerTarget, "[Capture] GIF capture skip frame: {}", monitor.error());
      } else {
        const auto fitted = region_coords::clamp_region_to_monitor(job.x, job.y, job.width, job.height, *monitor);
        auto image = registry->capture_monitor_region(*monitor, fitted.x, fitted.y, fitted.width, fitted.height);
        if (image) {
          if (!frames->send(std::move(*image))) break;
        } else if (!warned) {
          log::warn(kGifWorkerTarget, "[Capture] GIF capture_monitor_region: {}", image.error());
          warned = true;
        }
      }
    }
    // The time spent capturing is not taken off: the real rate is the
    // recording's at most. A change of the session ends the wait at once.
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, take ? job.interval : kIdleLook, [&] {
      return !is_current(state, job.generation) || !state.session->is_recording;
    });
  }
  frames->close();
  log::info(kGifWorkerTarget, "[Capture] GIF capture thread stopped gen={}", job.generation);
}

void run_frame_processing_thread(GifRecorder::State& state, const RecorderPorts& ports, std::uint64_t generation,
                                 std::shared_ptr<FrameChannel> frames) {
  log::info(kGifWorkerTarget, "[Capture] GIF process thread started gen={}", generation);
  const auto registry = ports.registry ? ports.registry() : nullptr;
  while (auto image = frames->recv()) {
    std::filesystem::path dir;
    std::uint32_t index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelRect region;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    double scale = 1.0;
    bool show_cursor = false;
    bool highlight = false;
    std::vector<GifClick> clicks;
    std::uint64_t now_ms = 0;
    {
      std::lock_guard lock(state.mutex);
      if (!is_current(state, generation)) break;
      auto& s = *state.session;
      if (s.frame_count >= s.max_frames) {
        // A limit of 0 is reached before any frame.
        const bool first = !s.max_frames_reached;
        s.max_frames_reached = true;
        if (first && ports.emit) ports.emit(kMaxFramesEvent, std::to_string(s.max_frames));
        continue;
      }
      dir = s.frames_dir;
      index = s.frame_count;
      width = s.output_width;
      height = s.output_height;
      region = s.region_px;
      origin_x = s.origin_x;
      origin_y = s.origin_y;
      scale = s.scale;
      show_cursor = s.show_cursor;
      highlight = s.highlight_clicks;
      take_late_clicks(state, s);
      now_ms = s.elapsed_ms(Clock::now());
      if (highlight) {
        clicks = s.clicks;
        for (auto& click : s.clicks) click.drawn |= click.elapsed_ms <= now_ms;
      }
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
    std::optional<pixgrab::CursorImage> cursor;
    if (show_cursor && registry) {
      if (const auto at = registry->screens().pointer()) {
        pointer = pointer_in_monitor(at->x, at->y, origin_x, origin_y, scale);
        if (auto picture = registry->screens().cursor_image()) cursor = std::move(*picture);
      }
    }
    auto frame = render_frame(std::move(*image), {.output_width = width,
                                                  .output_height = height,
                                                  .region = {region.x, region.y, region.width, region.height},
                                                  .scale = scale,
                                                  .clicks = clicks,
                                                  .now_ms = now_ms,
                                                  .pointer = pointer,
                                                  .cursor = cursor ? &*cursor : nullptr});
    const auto path = dir / tvl_capture_encode::gif_codec::raw_frame_file_name(index);
    std::optional<std::string> failure;
    {
      errno = 0;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
      out.close();
      if (!out) failure = errno != 0 ? std::error_code(errno, std::generic_category()).message() : "write failed";
    }
    bool reached = false;
    {
      std::lock_guard lock(state.mutex);
      if (!is_current(state, generation)) break;
      auto& s = *state.session;
      if (failure) {
        log::error(kGifWorkerTarget, "[Capture] write gif frame {}: {}", index, *failure);
        s.write_error = fmt::format("write gif frame {}: {}", index, *failure);
      } else {
        if (s.frame_count < std::numeric_limits<std::uint32_t>::max()) ++s.frame_count;
        if (s.frame_count >= s.max_frames && !s.max_frames_reached) {
          s.max_frames_reached = true;
          reached = true;
        }
      }
    }
    if (failure) {
      if (ports.emit) ports.emit(kRecordingFailedEvent, nlohmann::json(*failure).dump());
      break;
    }
    if (reached) {
      log::info(kGifWorkerTarget, "[Capture] GIF recording reached its frame limit of {} frames", index + 1);
      if (ports.emit) ports.emit(kMaxFramesEvent, std::to_string(index + 1));
    }
  }
  frames->close();
  log::info(kGifWorkerTarget, "[Capture] GIF process thread stopped gen={}", generation);
}

}  // namespace tavrel_lib::capture::gif
