#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "recording_state.h"
#include "tavrel_lib/capture/encoding_status.h"
#include "tavrel_lib/capture/gif_paths.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/region_coords.h"
#include "tvl_models/json/io.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_capture_encode/recorded_gif.h"

namespace tavrel_lib::capture::gif {
namespace {

namespace fs = std::filesystem;
namespace log = orvane_utils::log;
constexpr std::string_view kGifTarget = "tavrel_lib::capture::gif";
constexpr std::uint32_t kLongestRecordingFps = 30;
constexpr std::chrono::seconds kShutdownWait{10};

std::uint32_t scaled_px(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::string_view preset_name(tvl_models::GifResolution resolution) {
  switch (resolution) {
    case tvl_models::GifResolution::kSmall: return "Small";
    case tvl_models::GifResolution::kBalanced: return "Balanced";
    case tvl_models::GifResolution::kSharp: return "Sharp";
  }
  return "Balanced";
}

float seconds_of(Clock::duration d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9F;
}

void remove_folder(const fs::path& dir, std::string_view why) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) log::log(log::Level::Debug, kGifTarget, "[Capture] {}: {}", why, ec.message());
}

}  // namespace

Clock::duration Session::effective_elapsed(Clock::time_point now) const {
  auto elapsed = now > started_at ? now - started_at : Clock::duration::zero();
  if (is_paused && paused_at) {
    const auto pause = now > *paused_at ? now - *paused_at : Clock::duration::zero();
    elapsed = elapsed > pause ? elapsed - pause : Clock::duration::zero();
  }
  return elapsed > paused_total ? elapsed - paused_total : Clock::duration::zero();
}

std::uint64_t Session::elapsed_ms(Clock::time_point now) const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(effective_elapsed(now)).count());
}

GifRecordingStatus Session::status(Clock::time_point now) const {
  return {.is_recording = is_recording,
          .is_paused = is_paused,
          .frame_count = frame_count,
          .duration = seconds_of(effective_elapsed(now)),
          .max_frames = max_frames};
}

std::string to_json_text(const GifRecordingStatus& status) { return tvl_models::json::write_text(status); }

std::string to_json_text(const GifRecordingResult& result) { return tvl_models::json::write_text(result); }

GifRecorder::GifRecorder(RecorderPorts ports) : ports_(std::move(ports)), state_(std::make_unique<State>()) {}

GifRecorder::~GifRecorder() { shutdown(); }

std::expected<void, std::string> GifRecorder::start(const tvl_models::RecordingConfig& config) {
  std::lock_guard serial(state_->start_mutex);
  log::info(kGifTarget, "[Capture] start_gif_recording: {}", tvl_models::debug_text(config));
  {
    std::lock_guard lock(state_->misc_mutex);
    state_->last_region = config.region;
  }
  const std::uint32_t fps = std::clamp<std::uint32_t>(config.fps, 1, kLongestRecordingFps);
  const auto palette = tvl_capture_encode::gif_codec::quality_to_colors(config.quality);
  const std::uint32_t max_frames = config.max_frames.value_or(tvl_models::kDefaultMaxFrames);

  const auto overlay = ports_.overlay ? ports_.overlay() : std::nullopt;
  if (!overlay) return std::unexpected(std::string("No capture session for GIF recording"));
  const auto registry = ports_.registry ? ports_.registry() : nullptr;
  if (!registry) return std::unexpected(std::string("No monitor found"));
  auto monitor = registry->capture_monitor_by_id(overlay->monitor_id, overlay->x, overlay->y);
  if (!monitor) return std::unexpected(std::move(monitor.error()));
  const auto logical = scap_wrapper::MonitorRegistry::get_monitor_logical_info(*monitor);
  const auto origin_x = static_cast<std::int32_t>(std::lround(logical.x));
  const auto origin_y = static_cast<std::int32_t>(std::lround(logical.y));
  const auto clamped = region_coords::clamp_region_to_monitor(
      static_cast<std::uint32_t>(std::max(config.region.x, 0)), static_cast<std::uint32_t>(std::max(config.region.y, 0)),
      config.region.width, config.region.height, *monitor);
  const double s = std::max(overlay->scale, 0.25);
  const PixelRect region_px{scaled_px(clamped.x * s), scaled_px(clamped.y * s),
                            std::max<std::uint32_t>(scaled_px(clamped.width * s), 1),
                            std::max<std::uint32_t>(scaled_px(clamped.height * s), 1)};
  log::info(kGifTarget, "[Capture] GIF region api=({},{},{}x{}) phys=({},{},{}x{}) scale={} monitor={}x{}", clamped.x,
            clamped.y, clamped.width, clamped.height, region_px.x, region_px.y, region_px.width, region_px.height,
            overlay->scale, static_cast<std::uint32_t>(logical.width), static_cast<std::uint32_t>(logical.height));
  const auto [out_w, out_h] = tvl_capture_encode::gif_codec::compute_output_dimensions_for(
      region_px.width, region_px.height, config.resolution, overlay->scale);
  log::info(kGifTarget, "[Capture] GIF output {}x{} (resolution={}, logical={}x{})", out_w, out_h,
            preset_name(config.resolution), std::lround(region_px.width / s), std::lround(region_px.height / s));

  auto captures = ports_.captures_dir ? ports_.captures_dir()
                                      : std::expected<fs::path, std::string>(std::unexpected(std::string("No captures folder")));
  if (!captures) return std::unexpected(std::move(captures.error()));
  const auto frames_dir = unique_output_path(*captures, ".gif_frames_", "", ports_.wall);
  std::error_code ec;
  fs::create_directories(frames_dir, ec);
  if (ec) return std::unexpected(fmt::format("Create frames dir: {}", ec.message()));

  const auto refuse = [&frames_dir]() -> std::expected<void, std::string> {
    remove_folder(frames_dir, "remove refused frames dir");
    return std::unexpected(std::string("Recording already in progress"));
  };
  {
    std::lock_guard lock(state_->mutex);
    if (state_->session) return refuse();
  }
  // The threads of the recording before (cancelled, or stopped and handed
  // over) must be gone before this one's start, or an old capture could
  // still send its region in. They end within one capture.
  join_workers();

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->session) return refuse();
    generation = ++state_->generations;
    Session session;
    session.generation = generation;
    session.frames_dir = frames_dir;
    session.max_frames = max_frames;
    session.started_at = Clock::now();
    session.scale = overlay->scale;
    session.output_width = out_w;
    session.output_height = out_h;
    session.region_px = region_px;
    session.origin_x = origin_x;
    session.origin_y = origin_y;
    session.fps = fps;
    session.palette_colours = palette;
    session.show_cursor = config.show_cursor;
    session.highlight_clicks = config.highlight_clicks;
    state_->session = std::move(session);
  }
  if (ports_.after_start) ports_.after_start();

  auto channel = std::make_shared<FrameChannel>(2);
  const CaptureJob job{.generation = generation,
                       .monitor_id = monitor->id,
                       .interval = std::chrono::milliseconds(1000 / fps),
                       .origin_x = origin_x,
                       .origin_y = origin_y,
                       .x = clamped.x,
                       .y = clamped.y,
                       .width = clamped.width,
                       .height = clamped.height};
  std::lock_guard threads(state_->threads_mutex);
  state_->threads.emplace_back([this, job, channel] { run_capture_thread(*state_, ports_, job, channel); });
  state_->threads.emplace_back(
      [this, generation, channel] { run_frame_processing_thread(*state_, ports_, generation, channel); });
  return {};
}

std::expected<GifRecordingStatus, std::string> GifRecorder::toggle_pause() {
  std::lock_guard lock(state_->mutex);
  if (!state_->session) return std::unexpected(std::string("No recording session"));
  auto& s = *state_->session;
  // Their time is counted as it was before this pause or its end.
  take_late_clicks(*state_, s);
  const auto now = Clock::now();
  if (s.is_paused) {
    if (s.paused_at) s.paused_total += now - *s.paused_at;
    s.is_paused = false;
    s.paused_at.reset();
  } else {
    s.is_paused = true;
    s.paused_at = now;
  }
  state_->changed.notify_all();
  return s.status(now);
}

std::expected<GifRecordingStatus, std::string> GifRecorder::status() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->session) return std::unexpected(std::string("No recording session"));
  return state_->session->status(Clock::now());
}

void GifRecorder::record_click() {
  const auto now = Clock::now();
  const auto registry = ports_.registry ? ports_.registry() : nullptr;
  std::unique_lock lock(state_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    // The input's thread does not wait for the session (a cancel removes
    // the frames under its lock): the click waits for the frame thread.
    if (!registry) return;
    const auto pointer = registry->screens().pointer();
    if (!pointer) return;
    std::lock_guard late(state_->late_clicks_mutex);
    // Only a lock held at the moment of a click leaves one here, and the
    // next frame takes them; a bound all the same.
    constexpr std::size_t kMostLateClicks = 64;
    if (state_->late_clicks.size() < kMostLateClicks) state_->late_clicks.push_back({now, pointer->x, pointer->y});
    return;
  }
  if (!state_->session) return;
  auto& s = *state_->session;
  if (!s.is_recording || s.is_paused || !s.highlight_clicks || !registry) return;
  const auto pointer = registry->screens().pointer();
  if (!pointer) return;
  const auto [x, y] = pointer_in_monitor(pointer->x, pointer->y, s.origin_x, s.origin_y, s.scale);
  s.clicks.push_back({.elapsed_ms = s.elapsed_ms(now), .x = x, .y = y});
}

void take_late_clicks(GifRecorder::State& state, Session& session) {
  std::vector<GifRecorder::State::LateClick> late;
  {
    std::lock_guard lock(state.late_clicks_mutex);
    late.swap(state.late_clicks);
  }
  if (!session.is_recording || !session.highlight_clicks) return;
  for (const auto& click : late) {
    // Before this recording, or during its pause.
    if (click.at < session.started_at || (session.paused_at && click.at >= *session.paused_at)) continue;
    const auto [x, y] = pointer_in_monitor(click.x, click.y, session.origin_x, session.origin_y, session.scale);
    session.clicks.push_back({.elapsed_ms = session.elapsed_ms(click.at), .x = x, .y = y});
  }
}

void GifRecorder::cancel_on_window_close() {
  if (state_->stop_in_flight.load()) {
    log::log(log::Level::Debug, kGifTarget, "[Capture] skip gif cancel on window close: stop handoff in flight");
    return;
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->session) return;
  state_->session->is_recording = false;
  remove_folder(state_->session->frames_dir, "cleanup gif frames dir");
  state_->session.reset();
  state_->changed.notify_all();
}

void GifRecorder::cancel() {
  if (state_->stop_in_flight.load()) {
    log::log(log::Level::Debug, kGifTarget, "[Capture] skip cancel_gif_recording: stop handoff in flight");
    return;
  }
  std::optional<fs::path> frames_dir;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->session) frames_dir = state_->session->frames_dir;
  }
  cancel_on_window_close();
  join_workers();
  // A frame its writer took before the cancel may have gone into the
  // folder while it was being removed; with the writers gone, nothing does.
  if (frames_dir) remove_folder(*frames_dir, "cleanup gif frames dir after its writers");
  log::info(kGifTarget, "[Capture] GIF recording cancelled");
}

void GifRecorder::join_workers() {
  std::lock_guard lock(state_->threads_mutex);
  for (auto& thread : state_->threads) {
    if (thread.joinable()) thread.join();
  }
  state_->threads.clear();
}

std::optional<tvl_models::Region> GifRecorder::last_region() const {
  std::lock_guard lock(state_->misc_mutex);
  return state_->last_region;
}

void GifRecorder::set_pending_open(bool pending) {
  std::lock_guard lock(state_->misc_mutex);
  state_->pending_open = pending;
}

bool GifRecorder::take_pending_open() {
  std::lock_guard lock(state_->misc_mutex);
  return std::exchange(state_->pending_open, false);
}

std::expected<GifRecordingResult, std::string> GifRecorder::stop() {
  log::info(kGifTarget, "[Capture] stop_gif_recording");
  bool expected = false;
  if (!state_->stop_in_flight.compare_exchange_strong(expected, true)) {
    return std::unexpected(std::string("GIF stop already in progress"));
  }
  GifRecordingResult result;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->session) {
      state_->stop_in_flight.store(false);
      return std::unexpected(std::string("No recording session"));
    }
    auto& s = *state_->session;
    s.is_recording = false;
    result.frame_count = s.frame_count;
    result.width = s.output_width;
    result.height = s.output_height;
    result.duration = seconds_of(s.effective_elapsed(Clock::now()));
    state_->changed.notify_all();
  }
  const auto fail = [this](std::string error) -> std::expected<GifRecordingResult, std::string> {
    state_->stop_in_flight.store(false);
    cancel_on_window_close();
    return std::unexpected(std::move(error));
  };
  auto captures = ports_.captures_dir ? ports_.captures_dir()
                                      : std::expected<fs::path, std::string>(std::unexpected(std::string("No captures folder")));
  if (!captures) return fail(std::move(captures.error()));
  result.path = unique_output_path(*captures, "recording_", ".gif", ports_.wall).string();
  set_recording_encoding_status(result.path, RecordingEncodingStatus::encoding(0, result.frame_count));
  {
    std::lock_guard lock(state_->cancel_mutex);
    state_->cancels.insert_or_assign(result.path, std::make_shared<std::atomic<bool>>(false));
  }
  if (ports_.open_editor) {
    auto label = ports_.open_editor(result.path, result.width, result.height);
    if (!label) {
      {
        std::lock_guard lock(state_->cancel_mutex);
        state_->cancels.erase(result.path);
      }
      set_recording_encoding_status(result.path, RecordingEncodingStatus::of(RecordingEncodingStatus::State::Failed));
      return fail(std::move(label.error()));
    }
    result.editor_label = std::move(*label);
  }
  post([self = shared_from_this(), path = result.path] { self->encode_task(path); });
  return result;
}

void GifRecorder::encode_task(std::string path) {
  using Encoded = RecordingEncodingStatus::State;
  const auto failed = [this, &path](std::string_view why) {
    log::error(kGifTarget, "[Capture] {}", why);
    set_recording_encoding_status(path, RecordingEncodingStatus::of(Encoded::Failed));
    std::lock_guard lock(state_->cancel_mutex);
    state_->cancels.erase(path);
  };
  const auto announce = [this, &path](std::string_view event) {
    if (ports_.emit) ports_.emit(event, nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  join_workers();
  std::optional<Session> taken;
  {
    std::lock_guard lock(state_->mutex);
    taken = std::exchange(state_->session, std::nullopt);
    state_->changed.notify_all();
  }
  state_->stop_in_flight.store(false);
  if (!taken) {
    failed("GIF stop: session gone after join");
    announce("recording-encoding-failed");
    return;
  }
  const auto duration = seconds_of(taken->effective_elapsed(Clock::now()));
  if (taken->frame_count == 0 || taken->write_error) {
    remove_folder(taken->frames_dir, "cleanup gif frames dir after encode");
    failed(taken->write_error ? fmt::format("Encoding failed: {}", *taken->write_error)
                              : std::string("Encoding failed: No frames to encode"));
    announce("recording-encoding-failed");
    return;
  }
  set_recording_encoding_status(path, RecordingEncodingStatus::encoding(0, taken->frame_count));
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard lock(state_->cancel_mutex);
    if (const auto it = state_->cancels.find(path); it != state_->cancels.end()) flag = it->second;
  }
  const auto started = Clock::now();
  log::info(kGifTarget, "[Capture] encode_gif_with_progress start: {} frames, {}x{} (from {})", taken->frame_count,
            taken->output_width, taken->output_height, taken->frames_dir.string());
  const auto n = taken->frame_count;
  tvl_capture_encode::gif_codec::EncodeProgress progress{
      .cancelled = [flag, n, current = std::make_shared<std::uint32_t>(0)] {
        if (flag && flag->load(std::memory_order_relaxed)) {
          log::info(kGifTarget, "[Capture] encoding cancelled at frame {}/{}", *current, n);
          return true;
        }
        return false;
      },
      .on_progress = [&path](std::uint32_t current, std::uint32_t total) {
        advance_recording_encoding_status(path, current, total);
      },
      .total_frames = n};
  const auto encoded = tvl_capture_encode::gif_codec::encode_raw_frames_to_gif(
      fs::path(path), taken->frames_dir, n, taken->output_width, taken->output_height, taken->fps,
      taken->palette_colours, progress);
  remove_folder(taken->frames_dir, "cleanup gif frames dir after encode");
  {
    std::lock_guard lock(state_->cancel_mutex);
    state_->cancels.erase(path);
  }
  if (!encoded) {
    failed(fmt::format("Encoding failed: {}", encoded.error()));
    announce("recording-encoding-failed");
    return;
  }
  // The encoder's own answer decides: a cancelled encoding is never
  // announced ready, whatever the table says.
  if (encoded->cancelled || (flag && flag->load())) {
    set_recording_encoding_status(path, RecordingEncodingStatus::of(Encoded::Cancelled));
    std::error_code ec;
    if (!encoded->cancelled) fs::remove(path, ec);
    return;
  }
  set_recording_encoding_status(path, RecordingEncodingStatus::ready(encoded->width, encoded->height));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  const auto bytes = ec ? 0 : size;
  const float rate = duration > 0 ? static_cast<float>(bytes) / duration / 1024.0F : 0.0F;
  log::info(kGifTarget,
            "[Capture] GIF saved: {}x{}, {:.1f}s, {} bytes ({} frames written, {} duplicate frames merged), {:.0f} KB/s, "
            "elapsed {}ms",
            encoded->width, encoded->height, duration, bytes, encoded->frames_written, encoded->frames_merged, rate,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  announce("recording-encoding-ready");
}

bool GifRecorder::cancel_encoding(std::string_view path) {
  std::lock_guard lock(state_->cancel_mutex);
  const auto it = state_->cancels.find(path);
  if (it == state_->cancels.end()) return false;
  it->second->store(true, std::memory_order_relaxed);
  return true;
}

void GifRecorder::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->tasks_mutex);
    ++state_->tasks;
  }
  auto counted = [state = state_.get(), work = std::move(work)] {
    work();
    std::lock_guard lock(state->tasks_mutex);
    --state->tasks;
    state->tasks_done.notify_all();
  };
  if (ports_.blocking) {
    ports_.blocking(std::move(counted));
    return;
  }
  std::lock_guard lock(state_->tasks_mutex);
  state_->own_threads.emplace_back(std::move(counted));
}

void GifRecorder::shutdown() {
  {
    std::lock_guard lock(state_->cancel_mutex);
    for (auto& [path, flag] : state_->cancels) flag->store(true);
  }
  cancel_on_window_close();
  join_workers();
  std::vector<std::thread> own;
  {
    // An encoding asked to stop ends at its next frame; a pool that no
    // longer runs its work is not waited for past this.
    std::unique_lock lock(state_->tasks_mutex);
    state_->tasks_done.wait_for(lock, kShutdownWait, [&] { return state_->tasks == 0; });
    own.swap(state_->own_threads);
  }
  for (auto& thread : own) {
    // The last holder of the recorder may be its own encoding's thread.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace tavrel_lib::capture::gif
