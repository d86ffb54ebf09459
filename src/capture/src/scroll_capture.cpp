#include "tavrel_lib/capture/scroll_capture.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::capture::scroll {

namespace ts = tvl_capture_encode::scroll;

namespace {

constexpr std::string_view kNoSession = "No scroll capture session";

std::uint32_t length_along(const RgbaImage& f, ScrollDirection d) { return d == ScrollDirection::kVertical ? f.height : f.width; }

Region raised(Region r) {
  r.x = std::max(r.x, 0);
  r.y = std::max(r.y, 0);
  return r;
}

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

struct ScrollCapture::Session {
  std::vector<RgbaImage> frames;
  RgbaImage canvas;
  std::size_t merged_count = 1;  // 0 while a removal rebuilds the canvas
  double merged_position = 0;
  std::uint32_t canvas_extent = 0;
  std::vector<double> recent_disps;
  ScrollDirection direction = ScrollDirection::kVertical;
  Region region;
  Region capture_region;
  std::optional<Region> content_region;
  double scale = 1;
  std::optional<std::uint32_t> monitor_id;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::optional<std::string> target_app_name;
  std::optional<std::uint32_t> target_window_id;
  std::int32_t scroll_amount = 0;
  std::uint32_t scroll_delay = 400;
  std::uint32_t max_scrolls = 80;
  // The session state a merge was computed from: changed by the start and
  // by every removal of a frame.
  std::uint64_t epoch = 0;

  Region grab_rect() const { return content_region ? raised(*content_region) : capture_region; }
};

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

// --- the workers -----------------------------------------------------------------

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
