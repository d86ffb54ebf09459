#include "tavrel_lib/capture/scroll_capture.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "scroll_session.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::capture::scroll {

namespace ts = tvl_capture_encode::scroll;

namespace {

constexpr std::string_view kNoSession = "No scroll capture session";

nlohmann::ordered_json region_json(const Region& r) {
  nlohmann::ordered_json j;
  j["x"] = r.x;
  j["y"] = r.y;
  j["width"] = r.width;
  j["height"] = r.height;
  return j;
}

nlohmann::ordered_json bars_json(const std::vector<tvl_models::ScrollbarInfo>& bars) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& b : bars) {
    nlohmann::ordered_json j;
    j["x"] = b.x;
    j["y"] = b.y;
    j["width"] = b.width;
    j["height"] = b.height;
    j["direction"] = tvl_models::to_string(b.direction);
    list.push_back(std::move(j));
  }
  return list;
}

std::string optional_text(const std::optional<std::string>& v) { return v ? fmt::format("Some(\"{}\")", *v) : "None"; }
std::string optional_text(const std::optional<std::uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }


}  // namespace

namespace {

namespace json = tvl_models::json;

constexpr auto kAnalysisSchema = json::schema<ScrollRegionAnalysis>(
    "ScrollRegionAnalysis", json::required("scrollbars", &ScrollRegionAnalysis::scrollbars),
    json::required("content_region", &ScrollRegionAnalysis::content_region),
    json::required("original_region", &ScrollRegionAnalysis::original_region));
constexpr auto kLegacySchema = json::schema<AutoScrollCaptureResult>(
    "AutoScrollCaptureResult", json::required("width", &AutoScrollCaptureResult::width),
    json::required("height", &AutoScrollCaptureResult::height), json::required("path", &AutoScrollCaptureResult::path));

}  // namespace

void write_json(json::Writer& w, const ScrollRegionAnalysis& a) { json::write_record(w, a, kAnalysisSchema); }
std::string describe_json(json::TypeScript& ts, const ScrollRegionAnalysis*) { return json::describe_record(ts, kAnalysisSchema); }
std::string to_json_text(const ScrollRegionAnalysis& a) { return json::write_text(a); }

void write_json(json::Writer& w, const AutoScrollCaptureResult& r) { json::write_record(w, r, kLegacySchema); }
std::string describe_json(json::TypeScript& ts, const AutoScrollCaptureResult*) { return json::describe_record(ts, kLegacySchema); }
std::string to_json_text(const AutoScrollCaptureResult& r) { return json::write_text(r); }

ScrollCapture::ScrollCapture(ScrollPorts ports) : ports_(std::move(ports)) {}

ScrollCapture::~ScrollCapture() { stop(); }

void ScrollCapture::stop() {
  stopping_.store(true);
  auto_active_.store(false);
  cancelled_.store(true);
  generation_.fetch_add(1);
  wake_stitch();
  std::vector<Owned> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(workers_);
    for (auto& t : stitches_) threads.push_back(std::move(t));
    stitches_.clear();
  }
  for (auto& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void ScrollCapture::wait_for_stitches() {
  std::vector<Owned> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(stitches_);
  }
  for (auto& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

std::size_t ScrollCapture::workers_held() {
  std::lock_guard lock(threads_mutex_);
  return workers_.size();
}

void ScrollCapture::start_thread(std::function<void()> body, bool stitch) {
  std::vector<Owned> ended;
  {
    std::lock_guard lock(threads_mutex_);
    if (stopping_.load()) return;
    std::vector<Owned>& owned = stitch ? stitches_ : workers_;
    // Threads whose bodies returned are joined (at once) outside the lock,
    // so that captures started one after another keep only their own.
    for (auto it = owned.begin(); it != owned.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = owned.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    owned.push_back(Owned{std::thread([body = std::move(body), done] {
                            body();
                            done->store(true);
                          }),
                          done});
  }
  for (auto& t : ended) t.thread.join();
}

// --- events -------------------------------------------------------------------

void ScrollCapture::emit_match(bool matched, std::string_view reason, double score) {
  nlohmann::ordered_json j;
  j["score"] = score;
  j["matched"] = matched;
  j["reason"] = reason;
  ports_.emit_capture("scroll-capture-match", j.dump());
}

void ScrollCapture::emit_memory_limit(std::uint64_t used) {
  nlohmann::ordered_json j;
  j["reason"] = "memory";
  j["used_bytes"] = used;
  j["budget_bytes"] = ports_.budget_bytes;
  ports_.emit_capture("scroll-capture-limit", j.dump());
}

void ScrollCapture::pause_auto(std::string_view reason) {
  if (!auto_active_.exchange(false)) return;
  orvane_utils::log::info(kScrollLog, "[Capture] scroll auto paused reason={}", reason);
  nlohmann::ordered_json j;
  j["reason"] = reason;
  ports_.emit_capture("scroll-capture-auto-paused", j.dump());
}

void ScrollCapture::wake_stitch() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_pending_ = true;
  }
  wake_cv_.notify_one();
}

std::optional<std::string_view> ScrollCapture::runtime_stop_reason(std::uint64_t generation) const {
  if (generation != generation_.load()) return "gen_mismatch";
  if (cancelled_.load()) return "cancelled";
  std::lock_guard lock(session_mutex_);
  if (!session_) return "no_session";
  return std::nullopt;
}

std::optional<SessionFacts> ScrollCapture::session_facts() const {
  std::lock_guard lock(session_mutex_);
  if (!session_) return std::nullopt;
  const Session& s = *session_;
  return SessionFacts{s.frames.size(), s.merged_count, s.canvas.width, s.canvas.height, s.direction,
                      s.capture_region, s.content_region, s.target_app_name, s.target_window_id, s.scroll_amount,
                      s.scroll_delay, s.max_scrolls};
}

// --- grabbing -------------------------------------------------------------------

std::expected<RgbaImage, std::string> ScrollCapture::grab_prefixed(std::optional<std::uint32_t> monitor_id, std::int32_t ox,
                                                                   std::int32_t oy, const Region& rect,
                                                                   std::string_view monitor_prefix) {
  auto grabbed = ports_.grab(monitor_id, ox, oy, rect);
  if (!grabbed) {
    return std::unexpected(fmt::format("{}{}", grabbed.error().monitor ? monitor_prefix : "Capture failed: ", grabbed.error().text));
  }
  return std::move(*grabbed);
}

std::string ScrollCapture::output_name() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ports_.wall().time_since_epoch()).count();
  return fmt::format("scroll_{}.png", ms < 0 ? 0 : ms);
}

// --- start -------------------------------------------------------------------

std::expected<ScrollCaptureStatus, std::string> ScrollCapture::start(const StartRequest& request) {
  cancelled_.store(false);
  auto_active_.store(false);
  generation_.fetch_add(1);
  // From here the workers of an earlier capture are told to stop; a start
  // that fails ends that capture whole rather than leave its session
  // behind with nobody working on it.
  const auto fail = [this](std::string text) -> std::expected<ScrollCaptureStatus, std::string> {
    std::unique_ptr<Session> earlier;
    {
      std::lock_guard lock(session_mutex_);
      earlier.swap(session_);
    }
    if (earlier) orvane_utils::log::warn(kScrollLog, "[Capture] scroll start failed, earlier capture ended: {}", text);
    wake_stitch();
    return std::unexpected(std::move(text));
  };

  const auto geometry = ports_.overlay_geometry();
  if (!geometry) return fail(geometry.error());
  if (!request.skip_restore.value_or(false)) {
    if (ports_.restore_last_window) ports_.restore_last_window();
    ports_.sleep(kRestoreSettle);
  }
  const Region capture_region = raised(request.region);
  const ScrollDirection direction = request.direction.value_or(ScrollDirection::kVertical);
  auto first = grab_prefixed(geometry->monitor_id, geometry->origin_x, geometry->origin_y, capture_region,
                             "Failed to get monitor: ");
  if (!first) return fail(first.error());
  auto preview = encode_scroll_preview(*first, first->width, first->height, direction);
  if (!preview) return fail(preview.error());

  auto session = std::make_unique<Session>();
  session->frames.push_back(*first);
  session->canvas = std::move(*first);
  session->canvas_extent = length_along(session->canvas, direction);
  session->direction = direction;
  session->region = request.region;
  session->capture_region = capture_region;
  session->scale = geometry->scale;
  session->monitor_id = geometry->monitor_id;
  session->origin_x = geometry->origin_x;
  session->origin_y = geometry->origin_y;
  if (request.target_app_name && !request.target_app_name->empty()) session->target_app_name = request.target_app_name;
  if (request.target_window_id && *request.target_window_id != 0) session->target_window_id = request.target_window_id;
  session->epoch = epochs_.fetch_add(1) + 1;
  const ScrollCaptureStatus status{1, false, session->canvas.height, session->canvas.width};

  ports_.emit_capture("scroll-capture-preview", to_json_text(*preview));
  emit_match(true, "ok", 1.0);
  orvane_utils::log::info(kScrollLog,
                          "[Capture] start_scroll_capture region=({},{}) {}x{} scale={} monitor=({},{}) crop={}x{} dir={} "
                          "target_app={} target_id={} first={}x{} sticky={}",
                          request.region.x, request.region.y, request.region.width, request.region.height, geometry->scale,
                          geometry->origin_x, geometry->origin_y, capture_region.width, capture_region.height,
                          tvl_models::to_string(direction), optional_text(session->target_app_name),
                          optional_text(session->target_window_id), status.total_width, status.total_height,
                          sticky_band(status.total_height));
  {
    std::lock_guard lock(session_mutex_);
    session_ = std::move(session);
  }
  if (ports_.exclude_overlay) {
    if (auto excluded = ports_.exclude_overlay(); !excluded) {
      orvane_utils::log::warn(kScrollLog, "[Capture] scroll start exclude overlay from display capture: {}", excluded.error());
    }
  }
  detect_and_snap_scrollbars(request.region);
  spawn_runtime();
  return status;
}

void ScrollCapture::detect_and_snap_scrollbars(const Region& region) {
  RgbaImage first;
  double scale = 1;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_ || session_->frames.empty()) return;
    first = session_->frames.front();
    scale = session_->scale;
    epoch = session_->epoch;
  }
  const auto snap = ts::snap_first_frame(region, first.view(), scale);
  if (!snap) return;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_ || session_->epoch != epoch) return;
    session_->content_region = snap->content_region;
  }
  nlohmann::ordered_json j;
  j["content_region"] = region_json(snap->content_region);
  j["original_region"] = region_json(region);
  j["scrollbars"] = bars_json(snap->scrollbars);
  ports_.emit_capture("scroll-capture-scrollbars-detected", j.dump());
}

std::expected<ScrollCaptureStatus, std::string> ScrollCapture::start_auto(const tvl_models::ScrollCaptureConfig& config) {
  const bool named = config.target_app_name && !config.target_app_name->empty();
  const bool has_target = named || (config.target_window_id && *config.target_window_id != 0);
  if (has_target) {
    if (named && ports_.focus_app_by_name && ports_.focus_app_by_name(*config.target_app_name)) {
      orvane_utils::log::debug(kScrollLog, "[Capture] scroll: focused target app before first frame");
    }
    ports_.sleep(kRestoreSettle);
  }
  auto started = start(StartRequest{config.region, has_target, config.scroll_direction, config.target_app_name,
                                    config.target_window_id});
  if (!started) return started;
  {
    std::lock_guard lock(session_mutex_);
    if (session_) {
      session_->scroll_amount = config.scroll_amount;
      session_->scroll_delay = std::max(config.scroll_delay, kLeastDelayMs);
      session_->max_scrolls = std::clamp<std::uint32_t>(config.max_scrolls, 1, 200);
    }
  }
  auto_active_.store(true);
  return started;
}

std::expected<bool, std::string> ScrollCapture::set_auto(bool enabled) {
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) {
      orvane_utils::log::warn(kScrollLog, "[Capture] set_scroll_auto({}) ignored: no session", enabled);
      return std::unexpected(std::string(kNoSession));
    }
  }
  orvane_utils::log::info(kScrollLog, "[Capture] set_scroll_auto enabled={} gen={}", enabled, generation_.load());
  if (enabled) {
    cancelled_.store(false);
    auto_active_.store(true);
    return true;
  }
  pause_auto("user");
  return false;
}

void ScrollCapture::cancel() {
  auto_active_.store(false);
  cancelled_.store(true);
  std::unique_ptr<Session> gone;
  {
    std::lock_guard lock(session_mutex_);
    gone.swap(session_);
  }
  wake_stitch();
}

// --- the frame commands -----------------------------------------------------------

std::expected<ScrollCaptureStatus, std::string> ScrollCapture::next_frame() {
  Region rect;
  std::optional<std::uint32_t> monitor_id;
  std::int32_t ox = 0;
  std::int32_t oy = 0;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return ScrollCaptureStatus{0, true, 0, 0};
    rect = session_->grab_rect();
    monitor_id = session_->monitor_id;
    ox = session_->origin_x;
    oy = session_->origin_y;
  }
  auto frame = grab_prefixed(monitor_id, ox, oy, rect, "Monitor: ");
  if (!frame) return std::unexpected(frame.error());

  RgbaImage last;
  ScrollDirection direction = ScrollDirection::kVertical;
  Region capture_rect;
  std::optional<double> hint;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_ || session_->frames.empty()) return ScrollCaptureStatus{0, true, 0, 0};
    last = session_->frames.back();
    direction = session_->direction;
    capture_rect = session_->capture_region;
    hint = velocity_hint(session_->recent_disps);
  }
  const IngestResult result = ingest_scrolled_frame(last.view(), frame->view(), direction, hint);
  if (result.outcome == IngestOutcome::Accept) {
    emit_match(true, "ok", result.score);
    ScrollCaptureStatus status;
    {
      std::lock_guard lock(session_mutex_);
      if (!session_) return ScrollCaptureStatus{0, true, 0, 0};
      Session& s = *session_;
      if (!can_accept_frame(s.frames, s.canvas, frame->width, frame->height, ports_.budget_bytes)) {
        const std::uint64_t used = session_bytes(s.frames, s.canvas);
        emit_memory_limit(used);
        orvane_utils::log::warn(kScrollLog, "{}", budget_reached_text(used, true));
        return estimate_status(static_cast<std::uint32_t>(s.frames.size()), capture_rect.width, capture_rect.height,
                               direction);
      }
      s.frames.push_back(std::move(*frame));
      status = estimate_status(static_cast<std::uint32_t>(s.frames.size()), capture_rect.width, capture_rect.height,
                               direction);
    }
    wake_stitch();
    ports_.emit_capture("scroll-capture-status", to_json_text(status));
    return status;
  }
  if (result.outcome == IngestOutcome::Reject) {
    emit_match(false, "mismatch", result.score);
    pause_auto("mismatch");
  } else {
    emit_match(true, "skip", 1.0);
  }
  std::lock_guard lock(session_mutex_);
  if (!session_) return ScrollCaptureStatus{0, false, capture_rect.height, capture_rect.width};
  return estimate_status(static_cast<std::uint32_t>(session_->frames.size()), capture_rect.width, capture_rect.height,
                         direction);
}

std::expected<ScrollCaptureStatus, std::string> ScrollCapture::pop_last_frame() {
  std::vector<RgbaImage> kept;
  RgbaImage canvas;
  std::uint32_t view_w = 0;
  std::uint32_t view_h = 0;
  ScrollDirection direction = ScrollDirection::kVertical;
  std::uint64_t epoch = 0;
  bool rebuild = false;
  std::size_t n = 0;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::unexpected(std::string(kNoSession));
    Session& s = *session_;
    if (s.frames.size() <= 1) return std::unexpected(std::string("Cannot delete the first frame"));
    s.frames.pop_back();
    n = s.frames.size();
    view_w = s.frames.back().width;
    view_h = s.frames.back().height;
    direction = s.direction;
    // A canvas that covers the removed frame (or is being rebuilt by
    // another removal) is made again from the frames that remain, outside
    // the lock; until then no merge step touches it.
    rebuild = s.merged_count == 0 || s.merged_count > n;
    if (rebuild) {
      kept = s.frames;
      s.merged_count = 0;
    } else {
      canvas = s.canvas;
    }
    s.epoch = epochs_.fetch_add(1) + 1;
    epoch = s.epoch;
  }
  if (rebuild) {
    RebuiltCanvas rebuilt = rebuild_canvas(views_of(kept), n, direction);
    canvas = rebuilt.canvas;
    std::lock_guard lock(session_mutex_);
    if (session_ && session_->epoch == epoch) {
      Session& s = *session_;
      s.canvas = std::move(rebuilt.canvas);
      s.recent_disps = std::move(rebuilt.recent_disps);
      s.merged_position = rebuilt.merged_position;
      s.canvas_extent = rebuilt.canvas_extent;
      s.merged_count = n;
    }
  }
  auto preview = encode_scroll_preview(canvas, view_w, view_h, direction);
  if (!preview) return std::unexpected(preview.error());
  const ScrollCaptureStatus status{static_cast<std::uint32_t>(n), false, canvas.height, canvas.width};
  ports_.emit_capture("scroll-capture-preview", to_json_text(*preview));
  ports_.emit_capture("scroll-capture-status", to_json_text(status));
  return status;
}

std::expected<void, std::string> ScrollCapture::stop_capture() {
  auto_active_.store(false);
  cancelled_.store(true);
  wake_stitch();
  std::unique_ptr<Session> taken;
  {
    std::lock_guard lock(session_mutex_);
    taken.swap(session_);
  }
  if (!taken) return std::unexpected(std::string(kNoSession));
  if (taken->frames.empty()) return std::unexpected(std::string("No frames captured"));
  const auto dir = ports_.captures_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = (*dir / output_name()).string();
  {
    std::lock_guard lock(job_mutex_);
    job_ = StitchJob{path, "stitching"};
  }
  std::optional<std::string> editor_error;
  if (auto opened = ports_.open_editor(path, taken->canvas.width, taken->canvas.height); !opened) {
    editor_error = opened.error();
  } else {
    ports_.emit_capture("scroll-capture-editor-opened", "null");
  }
  // The frames are stitched and written either way: an editor that did
  // not open loses no capture, and the state still ends.
  start_thread([this, frames = std::move(taken->frames), direction = taken->direction, path, editor_error]() mutable {
    run_final_stitch(std::move(frames), direction, path, editor_error);
  },
               true);
  if (editor_error) return std::unexpected(*editor_error);
  return {};
}

std::optional<std::string> ScrollCapture::stitching_status(std::string_view path) const {
  std::lock_guard lock(job_mutex_);
  if (job_ && job_->output_path == path) return job_->status;
  return std::nullopt;
}

void ScrollCapture::run_final_stitch(std::vector<RgbaImage> frames, ScrollDirection direction, std::string path,
                                     std::optional<std::string> editor_error) {
  const RgbaImage image = stitch_all(frames, direction);
  frames.clear();
  std::optional<std::string> error;
  if (auto written = write_scroll_png(path, image); !written) {
    error = "Failed to save: " + written.error();
  } else {
    orvane_utils::log::info(kScrollLog, "[Capture] Scroll stitch saved: {}x{} to {}", image.width, image.height, path);
  }
  const bool ok = !error && !editor_error;
  {
    std::lock_guard lock(job_mutex_);
    if (job_ && job_->output_path == path) job_->status = ok ? "ready" : "failed";
  }
  if (error) {
    ports_.emit_capture("scroll-capture-error", nlohmann::json(*error).dump());
  } else if (editor_error) {
    ports_.emit_capture("scroll-capture-error", nlohmann::json(*editor_error).dump());
  } else {
    ports_.emit_all("scroll-stitch-ready", nlohmann::json(path).dump());
  }
}

// --- analysis -----------------------------------------------------------------

std::expected<ScrollRegionAnalysis, std::string> ScrollCapture::analyze_region(const Region& region) {
  const auto geometry = ports_.overlay_geometry();
  if (!geometry) return std::unexpected(geometry.error());
  auto frame = grab_prefixed(geometry->monitor_id, geometry->origin_x, geometry->origin_y, raised(region),
                             "Failed to get monitor: ");
  if (!frame) return std::unexpected(frame.error());
  const auto bars = tvl_capture_encode::align::detect_scrollbars(frame->view());
  const ts::ScrollBarSnap snap = ts::snap_to_scrollbars(region, bars, geometry->scale);
  ScrollRegionAnalysis analysis{snap.scrollbars, snap.content_region, region};
  ports_.emit_capture("scroll-capture-analysis", to_json_text(analysis));
  return analysis;
}

}  // namespace tavrel_lib::capture::scroll
