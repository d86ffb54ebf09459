// The workers of a scroll capture: the stitch loop that grows the
// preview from the frames taken, the watch that takes a frame whenever
// the region scrolled, and the automatic input that scrolls it.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "orvane_utils/log.h"
#include "scroll_session.h"
#include "tavrel_lib/capture/scroll_capture.h"

namespace tavrel_lib::capture::scroll {

namespace ts = tvl_capture_encode::scroll;

void ScrollCapture::spawn_runtime() {
  const std::uint64_t g = generation_.fetch_add(1) + 1;
  orvane_utils::log::info(kScrollLog, "[Capture] scroll runtime spawn gen={}", g);
  if (!ports_.run_workers) return;
  start_thread([this, g] { run_stitch_loop(g); }, false);
  start_thread([this, g] { run_watch(g); }, false);
  start_thread([this, g] { run_auto_input(g); }, false);
}

void ScrollCapture::run_stitch_loop(std::uint64_t g) {
  orvane_utils::log::info(kScrollLog, "[Capture] scroll stitch start gen={}", g);
  while (true) {
    if (const auto reason = runtime_stop_reason(g)) {
      orvane_utils::log::info(kScrollLog, "[Capture] scroll stitch exit gen={} reason={}", g, *reason);
      return;
    }
    if (auto update = advance_stitch_preview()) {
      ports_.emit_capture("scroll-capture-preview", to_json_text(update->preview));
      ports_.emit_capture("scroll-capture-status",
                          to_json_text(ScrollCaptureStatus{update->frame_count, false, update->canvas_height, update->canvas_width}));
    }
    if (runtime_stop_reason(g)) continue;
    std::unique_lock lock(wake_mutex_);
    wake_cv_.wait_for(lock, kStitchEvery, [this] { return wake_pending_; });
    wake_pending_ = false;
  }
}

std::optional<StitchUpdate> ScrollCapture::advance_stitch_preview() {
  RgbaImage canvas;
  std::vector<RgbaImage> frames;  // from the last merged frame on
  std::size_t merged = 0;
  double position = 0;
  std::vector<double> disps;
  ScrollDirection direction = ScrollDirection::kVertical;
  std::uint32_t extent = 0;
  std::size_t total = 0;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::nullopt;
    const Session& s = *session_;
    if (s.merged_count == 0 || s.merged_count >= s.frames.size()) return std::nullopt;
    merged = s.merged_count;
    canvas = s.canvas;
    frames.assign(s.frames.begin() + static_cast<std::ptrdiff_t>(merged - 1), s.frames.end());
    position = s.merged_position;
    disps = s.recent_disps;
    direction = s.direction;
    extent = s.canvas_extent;
    total = s.frames.size();
    epoch = s.epoch;
  }
  std::size_t added = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const AlignResult r = extend_canvas_with_frame(canvas, frames[i - 1].view(), frames[i].view(), position, direction,
                                                   extent, velocity_hint(disps));
    if (!r.verified()) break;
    position += r.disp;
    const double rounded = std::round(position);
    const std::uint64_t start = rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0;
    const std::uint32_t len = length_along(frames[i], direction);
    extent = static_cast<std::uint32_t>(std::min<std::uint64_t>(start + (len > r.tail ? len - r.tail : 0), 4294967295u));
    remember_disp(disps, r.disp);
    ++added;
  }
  if (added == 0) return std::nullopt;
  const RgbaImage& newest = frames[added];
  auto preview = encode_scroll_preview(canvas, newest.width, newest.height, direction);
  if (!preview) return std::nullopt;
  std::lock_guard lock(session_mutex_);
  // Stored only into the state it was made from: a newer capture, or one
  // whose frames were taken back meanwhile, keeps its own canvas.
  if (!session_ || session_->epoch != epoch || session_->merged_count != merged) return std::nullopt;
  Session& s = *session_;
  s.canvas = std::move(canvas);
  s.merged_position = position;
  s.recent_disps = std::move(disps);
  s.canvas_extent = extent;
  s.merged_count += added;
  return StitchUpdate{std::move(*preview), s.canvas.height, s.canvas.width, static_cast<std::uint32_t>(total)};
}

void ScrollCapture::run_watch(std::uint64_t g) {
  orvane_utils::log::info(kScrollLog, "[Capture] scroll watch start gen={} interval={}ms", g, kWatchEvery.count());
  const auto exit = [g](std::string_view reason) {
    orvane_utils::log::info(kScrollLog, "[Capture] scroll watch exit gen={} reason={}", g, reason);
  };
  std::optional<std::uint64_t> last_fp;
  std::uint32_t idle = 0;
  // The idle rule judges automatic scrolling by its own passes: switched
  // on after the view stood still a while (the person scrolled by hand,
  // then looked), it would otherwise stop at once without a step.
  bool was_auto = false;
  const auto tick = [&] {
    const bool auto_now = auto_active_.load();
    if (auto_now && !was_auto) idle = 0;
    was_auto = auto_now;
    idle = idle == 4294967295u ? idle : idle + 1;
  };
  ports_.sleep(kWatchEvery);
  if (const auto reason = runtime_stop_reason(g)) return exit(*reason);
  while (true) {
    Region rect;
    std::optional<std::uint32_t> monitor_id;
    std::int32_t ox = 0;
    std::int32_t oy = 0;
    ScrollDirection direction = ScrollDirection::kVertical;
    std::size_t count = 0;
    {
      std::lock_guard lock(session_mutex_);
      if (!session_) return exit("no_session");
      rect = session_->grab_rect();
      monitor_id = session_->monitor_id;
      ox = session_->origin_x;
      oy = session_->origin_y;
      direction = session_->direction;
      count = session_->frames.size();
    }
    const std::uint64_t grab_number = grabs_started_.fetch_add(1) + 1;
    auto grabbed = ports_.grab(monitor_id, ox, oy, rect);
    grabs_finished_.store(grab_number);
    if (!grabbed) {
      if (grabbed.error().monitor) {
        orvane_utils::log::warn(kScrollLog, "[Capture] scroll watch skip frame: {}", grabbed.error().text);
      } else {
        orvane_utils::log::warn(kScrollLog, "[Capture] scroll watch capture failed: {}", grabbed.error().text);
      }
    } else {
      RgbaImage& frame = *grabbed;
      const std::uint64_t fp = frame_fingerprint(frame.view());
      if (last_fp && *last_fp == fp) {
        tick();
        if (idle == 1 || idle % 10 == 0) {
          orvane_utils::log::info(kScrollLog,
                                  "[Capture] scroll watch fp unchanged ticks={} auto={} frames={} crop={}x{} sticky={} fp={:x} "
                                  "region=({},{})",
                                  idle, auto_active_.load(), count, frame.width, frame.height, sticky_band(frame.height), fp,
                                  rect.x, rect.y);
        }
        if (auto_active_.load() && idle >= kIdleTicks) {
          pause_auto("idle");
          idle = 0;
        }
      } else {
        orvane_utils::log::info(kScrollLog, "[Capture] scroll watch fp changed frames={} crop={}x{} fp={:x} auto={}", count,
                                frame.width, frame.height, fp, auto_active_.load());
        RgbaImage last;
        std::optional<double> hint;
        {
          std::lock_guard lock(session_mutex_);
          if (!session_) return exit("no_session");
          if (!session_->frames.empty()) last = session_->frames.back();
          hint = velocity_hint(session_->recent_disps);
        }
        if (last.width == 0 && last.height == 0) {
          orvane_utils::log::warn(kScrollLog, "[Capture] scroll watch no last frame");
        } else {
          const IngestResult result = ingest_scrolled_frame(last.view(), frame.view(), direction, hint);
          if (result.outcome == IngestOutcome::Skip) {
            tick();
            if (auto_active_.load() && idle >= kIdleTicks) {
              pause_auto("idle");
              idle = 0;
            }
          } else if (result.outcome == IngestOutcome::Reject) {
            idle = 0;
            emit_match(false, "mismatch", result.score);
            pause_auto("mismatch");
          } else {
            idle = 0;
            std::size_t frames_now = 0;
            {
              std::lock_guard lock(session_mutex_);
              if (!session_) return;
              Session& s = *session_;
              if (!can_accept_frame(s.frames, s.canvas, frame.width, frame.height, ports_.budget_bytes)) {
                const std::uint64_t used = session_bytes(s.frames, s.canvas);
                emit_memory_limit(used);
                orvane_utils::log::warn(kScrollLog, "{}", budget_reached_text(used, false));
                // The automatic input ends with this loop: scrolling on
                // with nobody taking frames would only lose content.
                limit_generation_.store(g);
                return;
              }
              s.frames.push_back(std::move(frame));
              remember_disp(s.recent_disps, result.disp);
              frames_now = s.frames.size();
            }
            wake_stitch();
            emit_match(true, "ok", result.score);
            ports_.emit_capture("scroll-capture-status",
                                to_json_text(estimate_status(static_cast<std::uint32_t>(frames_now), rect.width,
                                                             rect.height, direction)));
          }
        }
      }
      last_fp = fp;
    }
    ports_.sleep(kWatchEvery);
    if (const auto reason = runtime_stop_reason(g)) return exit(*reason);
  }
}

void ScrollCapture::run_auto_input(std::uint64_t g) {
  orvane_utils::log::info(kScrollLog, "[Capture] scroll auto-input start gen={}", g);
  const auto exit = [g](std::string_view reason) {
    orvane_utils::log::info(kScrollLog, "[Capture] scroll auto-input exit gen={} reason={}", g, reason);
  };
  if (const auto reason = runtime_stop_reason(g)) return exit(*reason);
  std::uint32_t steps = 0;
  // The wheel reaches the page through the overlay, which its page opens
  // over the region while it scrolls.
  bool prepared = false;
  const auto end = [&](std::string_view reason) { exit(reason); };
  while (true) {
    if (limit_generation_.load() == g) {
      pause_auto("memory");
      return end("memory");
    }
    if (!auto_active_.load()) {
      prepared = false;
      ports_.sleep(kAutoPollEvery);
    } else {
      ts::AutoScrollSnapshot snapshot;
      {
        std::lock_guard lock(session_mutex_);
        if (!session_) return;
        const Session& s = *session_;
        snapshot = {s.target_app_name, s.target_window_id, s.region,        s.scale,       s.origin_x,
                    s.origin_y,        s.scroll_amount,    s.scroll_delay, s.max_scrolls, s.direction};
      }
      const std::uint32_t limit = snapshot.max_scrolls == 0 ? 1 : snapshot.max_scrolls;
      if (steps >= limit) {
        pause_auto("max_scrolls");
      } else {
        if (!prepared) prepare_auto_scroll(snapshot);
        auto_scroll_step(snapshot);
        ports_.sleep(std::chrono::milliseconds(std::max(snapshot.scroll_delay, kLeastDelayMs)));
        ++steps;
        prepared = true;
        // A watch slower than the delay (a busy machine, a large region)
        // would otherwise see two steps at once, whose frames may not
        // overlap: the page is scrolled on only once it was taken.
        if (!wait_for_frame_after(grabs_started_.load(), g)) return end(runtime_stop_reason(g).value_or("stopped"));
      }
    }
    if (const auto reason = runtime_stop_reason(g)) return end(*reason);
  }
}

bool ScrollCapture::wait_for_frame_after(std::uint64_t grabs_started, std::uint64_t g) {
  const auto until = std::chrono::steady_clock::now() + kFrameWaitLimit;
  while (grabs_finished_.load() <= grabs_started) {
    if (runtime_stop_reason(g)) return false;
    // Paused, or the watch ended at the memory budget: the loop sees why.
    if (!auto_active_.load() || limit_generation_.load() == g) return true;
    if (std::chrono::steady_clock::now() >= until) {
      orvane_utils::log::warn(kScrollLog, "[Capture] scroll auto-input went on without the frame of its last step gen={}", g);
      return true;
    }
    ports_.sleep(kAutoPollEvery);
  }
  return true;
}

void ScrollCapture::prepare_auto_scroll(const ts::AutoScrollSnapshot& snapshot) {
  const ts::AutoScrollPrepare plan = ts::scroll_auto_prepare(snapshot);
  bool focused = false;
  if (plan.focus == ts::FocusBy::kAppName && ports_.focus_app_by_name) {
    focused = ports_.focus_app_by_name(plan.app_name);
  } else if (plan.focus == ts::FocusBy::kAppAtPoint && ports_.focus_app_at_point) {
    focused = ports_.focus_app_at_point(plan.focus_x, plan.focus_y);
  }
  ts::log_prepare(snapshot, plan, focused);
  ports_.sleep(std::chrono::milliseconds(ts::kFocusSettleMs));
  if (ports_.simulate) ports_.simulate(keyhook::MouseMove{plan.pointer.x, plan.pointer.y});
  ports_.sleep(std::chrono::milliseconds(ts::kPointerSettleMs));
}

void ScrollCapture::auto_scroll_step(const ts::AutoScrollSnapshot& snapshot) {
  const ts::WheelBurst burst = ts::scroll_auto_step(snapshot);
  std::int64_t pixels = 0;
  for (const std::int32_t d : burst.deltas) pixels += -static_cast<std::int64_t>(d);
  const std::int64_t clicks = std::max<std::int64_t>((pixels + kPixelsPerClick - 1) / kPixelsPerClick, 1);
  for (std::int64_t i = 0; i < clicks; ++i) {
    if (!auto_active_.load()) return;
    if (i > 0) ports_.sleep(std::chrono::milliseconds(ts::kWheelGapMs));
    const keyhook::Wheel wheel = burst.vertical ? keyhook::Wheel{0, -1} : keyhook::Wheel{-1, 0};
    if (ports_.simulate) ports_.simulate(wheel);
  }
}

}  // namespace tavrel_lib::capture::scroll
