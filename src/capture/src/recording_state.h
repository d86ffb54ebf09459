#pragma once

// What the recorder's commands and its two worker threads share: the one
// session under its lock, the generation counter, the threads not joined
// yet, the cancel flags of the encodings.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pixgrab/screens.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tvl_runtime/channel.h"

namespace tavrel_lib::capture::gif {

using Clock = std::chrono::steady_clock;

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Session {
  std::uint64_t generation = 0;
  std::filesystem::path frames_dir;
  std::vector<GifClick> clicks;
  std::uint32_t max_frames = 0;
  Clock::time_point started_at;
  Clock::duration paused_total{};
  std::optional<Clock::time_point> paused_at;
  double scale = 1.0;
  std::uint32_t frame_count = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  PixelRect region_px;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t fps = 1;
  std::uint16_t palette_colours = 255;
  bool show_cursor = false;
  bool highlight_clicks = false;
  bool is_recording = true;
  bool is_paused = false;
  bool max_frames_reached = false;
  // Why frames stopped being written; such a recording can only fail.
  std::optional<std::string> write_error;

  // The time recorded so far, pauses left out.
  Clock::duration effective_elapsed(Clock::time_point now) const;
  std::uint64_t elapsed_ms(Clock::time_point now) const;
  GifRecordingStatus status(Clock::time_point now) const;
};

using FrameChannel = tvl_runtime::Channel<pixgrab::Image>;

// What the capture thread is given at the start.
struct CaptureJob {
  std::uint64_t generation = 0;
  std::optional<std::uint32_t> monitor_id;
  std::chrono::milliseconds interval{1000};
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t x = 0;  // points, relative to the monitor
  std::uint32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

struct GifRecorder::State {
  mutable std::mutex mutex;  // the session
  // Woken when the session changes, so a sleeping capture thread ends at
  // once instead of after its interval.
  std::condition_variable changed;
  std::optional<Session> session;
  std::uint64_t generations = 0;
  // Clicks that came while the session's lock was held elsewhere: the
  // input's thread never waits for it, and they are taken into the session
  // under its lock before the next frame is drawn or the pause changes.
  struct LateClick {
    Clock::time_point at;
    double x = 0;  // the pointer on the desktop
    double y = 0;
  };
  std::mutex late_clicks_mutex;
  std::vector<LateClick> late_clicks;
  std::atomic<bool> stop_in_flight{false};

  std::mutex start_mutex;  // one start at a time
  std::mutex threads_mutex;
  std::vector<std::thread> threads;  // workers not joined yet, oldest first

  mutable std::mutex misc_mutex;
  std::optional<tvl_models::Region> last_region;
  bool pending_open = false;

  std::mutex cancel_mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> cancels;

  std::mutex tasks_mutex;
  std::condition_variable tasks_done;
  int tasks = 0;  // encodings and joins posted, not finished
  std::vector<std::thread> own_threads;  // when no blocking pool was given
};

// Takes the late clicks into `session` (the session's lock held): those of
// its time, made while it recorded, as a click made then would have been.
void take_late_clicks(GifRecorder::State& state, Session& session);

// The workers' bodies; both end when the session is gone, of another
// generation, or no longer recording.
void run_capture_thread(GifRecorder::State& state, const RecorderPorts& ports, CaptureJob job,
                        std::shared_ptr<FrameChannel> frames);
void run_frame_processing_thread(GifRecorder::State& state, const RecorderPorts& ports, std::uint64_t generation,
                                 std::shared_ptr<FrameChannel> frames);

}  // namespace tavrel_lib::capture::gif
