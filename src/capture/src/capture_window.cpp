#include "tavrel_lib/capture/capture_window.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/window.h"
#include "tavrel_lib/capture/background_files.h"

namespace tavrel_lib::capture::window {
namespace {

constexpr std::string_view kOverlayTarget = "tavrel_lib::capture::window";
constexpr std::string_view kReady = "capture-background-ready";

int whole(double points) { return static_cast<int>(std::lround(points)); }

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

session::CaptureSession session_on(const LogicalRect& rect, std::optional<std::string> bg_path) {
  return {.bg_path = std::move(bg_path),
          .scale = rect.scale_factor,
          .x = whole(rect.x),
          .y = whole(rect.y),
          .width = static_cast<std::uint32_t>(std::max(0L, std::lround(rect.width))),
          .height = static_cast<std::uint32_t>(std::max(0L, std::lround(rect.height)))};
}

CaptureOverlay::CaptureOverlay(shell::App& app, std::shared_ptr<session::CaptureState> state,
                               std::shared_ptr<session::CaptureFocus> focus, OverlayPorts ports)
    : app_(app), state_(std::move(state)), focus_(std::move(focus)), ports_(std::move(ports)) {}

CaptureOverlay::~CaptureOverlay() { destroy_timer_.cancel(); }

void CaptureOverlay::stop() {
  std::unique_lock lock(timers_mutex_);
  stopping_ = true;
  destroy_timer_.cancel();
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

// Counts a backup show or writer as running unless the overlay stops;
// false: it must not run.
bool CaptureOverlay::enter() {
  const std::lock_guard lock(timers_mutex_);
  if (stopping_) return false;
  ++in_flight_;
  return true;
}

void CaptureOverlay::leave() {
  const std::lock_guard lock(timers_mutex_);
  if (--in_flight_ == 0) idle_.notify_all();
}

bool CaptureOverlay::overlay_shown() const {
  const auto window = overlay();
  return window && window->is_visible() && window->geometry().x != kParkedAt;
}

std::shared_ptr<shell::Window> CaptureOverlay::overlay() const {
  auto window = app_.window(kCaptureLabel);
  return window ? *window : nullptr;
}

// A background is held for the overlay's page until it listens: an
// overlay made for this very capture has not loaded its page yet. A reset
// is not: such a page has nothing to drop, and held it could come after
// the background it was sent before.
void CaptureOverlay::emit(std::string_view event, const std::string& payload) {
  if (event == kReady) {
    app_.emit_when_listened(kCaptureLabel, event, payload);
  } else {
    app_.emit(event, payload);
  }
}

void CaptureOverlay::park_now(shell::Window& window) {
  window.set_position(kParkedAt, kParkedAt);
  window.hide();
  // Shown again whole for the next capture, whatever a recording or a
  // scrolling capture opened in it.
  window.set_ignore_cursor_events(false);
  window.set_shape(std::nullopt, std::nullopt);
}

void CaptureOverlay::place_now(shell::Window& window, const session::CaptureSession& session) {
  window.set_size(static_cast<int>(session.width), static_cast<int>(session.height));
  window.set_position(session.x, session.y);
}

std::expected<void, std::string> CaptureOverlay::ensure_capture_window(const LogicalRect& rect) {
  if (auto made = make_or_refit(rect); !made) return made;
  emit("capture-session-reset", session_reset_payload("start_capture", std::nullopt));
  register_escape();
  return {};
}

std::expected<void, std::string> CaptureOverlay::preheat_capture_window(const LogicalRect& rect) {
  return make_or_refit(rect);
}

std::expected<void, std::string> CaptureOverlay::make_or_refit(const LogicalRect& rect) {
  if (const auto existing = overlay()) {
    app_.run_on_main_thread([existing, rect, self = shared_from_this()] {
      self->park_now(*existing);
      existing->set_size(whole(rect.width), whole(rect.height));
      existing->set_position(whole(rect.x), whole(rect.y));
    });
  } else {
    orvane_utils::log::info(kOverlayTarget, "[Capture] Creating new capture window at ({}, {}) size {}x{} scale={} [logical]",
                            rect.x, rect.y, rect.width, rect.height, rect.scale_factor);
    // Keep-above, out of the taskbar, and not taking the focus until the
    // page asks for keys; transparent where a compositor can show it.
    const shell::WindowConfig config{.label = std::string(kCaptureLabel),
                                     .title = "Screenshot",
                                     .url = "index.html#/capture",
                                     .width = whole(rect.width),
                                     .height = whole(rect.height),
                                     .visible = false,
                                     .resizable = false,
                                     .decorations = false,
                                     .always_on_top = true,
                                     .transparent = true,
                                     .skip_taskbar = true,
                                     .non_activating = true};
    auto created = app_.create_window(config);
    if (!created && !overlay()) return std::unexpected("Failed to create capture window: " + created.error().text());
    if (const auto made = overlay()) {
      app_.run_on_main_thread([made, rect] { made->set_position(whole(rect.x), whole(rect.y)); });
    }
  }
  // Before it is first shown, so that the windows it will cover are kept
  // readable; again on reuse, for an overlay made elsewhere.
  exclude_capture_overlay_from_display_capture();
  return {};
}

void CaptureOverlay::exclude_capture_overlay_from_display_capture() {
  const auto window = overlay();
  if (!window || !ports_.protect_content) return;
  const auto id = window->native_id();
  if (!id) {
    orvane_utils::log::warn(kOverlayTarget, "[Capture] exclude overlay from display capture: the window has no desktop id");
    return;
  }
  ports_.protect_content(*id, true);
}

void CaptureOverlay::register_escape() {
  if (!ports_.register_escape) return;
  if (auto registered = ports_.register_escape(); !registered) {
    orvane_utils::log::warn(kOverlayTarget, "[Capture] Failed to register ESC hotkey: {}", registered.error());
  }
}

void CaptureOverlay::unregister_escape() {
  if (ports_.unregister_escape) ports_.unregister_escape();
}

void CaptureOverlay::show_capture_window() {
  const auto start = std::chrono::steady_clock::now();
  if (!state_->capture_active()) {
    orvane_utils::log::debug(kOverlayTarget, "[Capture] show_capture_window ignored: capture not active (preheating)");
    const auto window = overlay();
    if (window && window->is_visible()) {
      auto monitor = ports_.target_monitor ? ports_.target_monitor()
                                           : std::expected<pixgrab::Monitor, std::string>(std::unexpected(""));
      app_.run_on_main_thread([window, self = shared_from_this(), monitor = std::move(monitor)] {
        self->park_now(*window);
        if (!monitor) return;
        const auto rect = self->ports_.logical(*monitor);
        if (rect.width < 1 || rect.height < 1) return;
        window->set_size(whole(rect.width), whole(rect.height));
        window->set_position(whole(rect.x), whole(rect.y));
      });
    }
    return;
  }
  const auto window = overlay();
  if (!window) {
    orvane_utils::log::error(kOverlayTarget, "[Capture] show_capture_window: capture window NOT FOUND");
    return;
  }
  const auto session = state_->session();
  if (session) {
    orvane_utils::log::info(kOverlayTarget, "[Capture] show_capture_window: geometry+show session=({}, {}) {}x{} scale={}",
                            session->x, session->y, session->width, session->height, session->scale);
  } else {
    orvane_utils::log::warn(kOverlayTarget, "[Capture] show_capture_window: no session coords, show as-is");
  }
  settled_for_.store(state_->current_token());
  app_.run_on_main_thread([window, session, self = shared_from_this()] {
    if (session) self->place_now(*window, *session);
    window->show();
    window->set_always_on_top(true);
    if (session) self->place_now(*window, *session);
  });
  orvane_utils::log::info(kOverlayTarget, "[CapturePerf] phase=show_capture_window active=true session={} elapsed={:.1f}ms",
                          session.has_value(), ms_since(start));
  register_escape();
}

void CaptureOverlay::restore_capture_window_level() {
  if (const auto window = overlay()) {
    app_.run_on_main_thread([window] { window->set_always_on_top(true); });
  }
}

void CaptureOverlay::give_focus_back() {
  const std::uint32_t pid = focus_->restore_pid();
  if (pid == 0 || !ports_.restore_focus) return;
  app_.run_on_main_thread([pid, self = shared_from_this()] { self->ports_.restore_focus(pid); });
}

void CaptureOverlay::dismiss(bool restore) {
  const std::uint32_t pid = restore ? focus_->restore_pid() : 0;
  auto task = [window = overlay(), pid, self = shared_from_this()] {
    if (window) self->park_now(*window);
    if (pid != 0 && self->ports_.restore_focus) self->ports_.restore_focus(pid);
  };
  if (app_.on_main_thread()) {
    task();
    return;
  }
  if (!app_.run_on_main_thread_and_wait(std::move(task), kParkWait)) {
    orvane_utils::log::warn(kOverlayTarget, "[Capture] dismiss overlay: timed out waiting for main thread");
  }
}

void CaptureOverlay::hide_capture_window(bool restore) {
  settled_for_.store(state_->current_token());
  unregister_escape();
  dismiss(restore);
}

void CaptureOverlay::prepare_capture_window(std::optional<bool> restore) {
  settled_for_.store(state_->current_token());
  unregister_escape();
  dismiss(restore.value_or(true));
  const auto window = overlay();
  if (!window) return;
  if (const auto session = state_->session()) {
    app_.run_on_main_thread([window, session = *session, self = shared_from_this()] {
      self->place_now(*window, session);
      self->park_now(*window);
    });
  }
  emit("capture-reset", "null");
}

void CaptureOverlay::close_capture_window(std::optional<bool> restore) {
  orvane_utils::log::info(kOverlayTarget, "[Capture] close_capture_window called, restore={}",
                          restore ? fmt::format("Some({})", *restore) : std::string("None"));
  unregister_escape();
  state_->set_capture_active(false);
  dismiss(restore.value_or(true));
  if (overlay()) emit("capture-reset", "null");
  // The overlay stays for the next capture; one timer stands for every
  // close, re-armed by the next.
  const std::lock_guard lock(timers_mutex_);
  if (destroy_timers_ > 0 && !destroy_timer_.cancelled()) {
    destroy_timer_.cancel();
    --destroy_timers_;
  }
  destroy_timer_ = app_.runtime().after(kDelayedDestroy, [] {
    orvane_utils::log::debug(kOverlayTarget, "[Capture] Delayed destroy cancelled (timer was reset)");
  });
  ++destroy_timers_;
}

std::size_t CaptureOverlay::pending_destroy_timers() const {
  const std::lock_guard lock(timers_mutex_);
  return destroy_timers_;
}

void CaptureOverlay::on_writer_done(std::function<void(WriteOutcome)> done) {
  const std::lock_guard lock(timers_mutex_);
  writer_done_ = std::move(done);
}

std::expected<CaptureMonitorState, std::string> CaptureOverlay::capture_monitor_state(const pixgrab::Monitor& monitor) {
  const LogicalRect rect = ports_.logical(monitor);
  auto image = ports_.capture(monitor);
  if (!image) return std::unexpected(image.error());
  if (image->width == 0 || image->height == 0) return std::unexpected(std::string("Screen capture returned empty image"));
  auto folder = ports_.captures_dir();
  if (!folder) return std::unexpected(folder.error());
  const auto path = *folder / basic::background_file_name(ports_.wall(), state_->next_sequence());
  state_->set_session(session_on(rect, path.string()));
  return CaptureMonitorState{std::move(*image), path.string(), monitor.id, rect};
}

std::expected<std::uint64_t, std::string> CaptureOverlay::dispatch_capture_background(
    CaptureMonitorState capture, std::optional<std::uint64_t> follow_generation) {
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path raw_path = basic::with_extension(capture.bg_path, ".raw");
  const std::uint32_t width = capture.image.width;
  const std::uint32_t height = capture.image.height;
  auto token = state_->store_capture_background_memory(width, height, session::share_pixels(capture.image.rgba));
  if (!token) return std::unexpected(token.error());
  capture.image.rgba = {};
  const auto emitted_at = std::chrono::steady_clock::now();
  const std::string payload = raw_background_payload(
      {.raw_path = raw_path,
       .token = *token,
       .width = width,
       .height = height,
       .logical_width = capture.logical.width,
       .logical_height = capture.logical.height,
       .scale = capture.logical.scale_factor,
       .dispatch_ms = static_cast<std::int64_t>(ms_since(start)),
       .sent_at = ports_.wall(),
       .http_port = state_->bg_http_port(),
       .follow_generation = follow_generation,
       .monitor_id = capture.monitor_id});
  const bool ok = overlay() != nullptr;
  emit(kReady, payload);
  orvane_utils::log::info(kOverlayTarget,
                          "[CapturePerf] phase=emit_background_ready ok={} format=raw token={} {}x{} emit={:.1f}ms "
                          "since_dispatch={:.1f}ms",
                          ok, *token, width, height, ms_since(emitted_at), ms_since(start));

  const std::weak_ptr<CaptureOverlay> weak = weak_from_this();
  app_.runtime().after(kBackupShow, [weak, token = *token] {
    const auto self = weak.lock();
    if (!self || !self->enter()) return;
    const auto window = self->overlay();
    if (window && !window->is_visible() && self->settled_for_.load() != token) self->show_capture_window();
    self->leave();
  });
  BackgroundWriteJob job{.follow_generation = follow_generation,
                         .raw_path = raw_path,
                         .lz4_path = capture.bg_path,
                         .monitor_id = capture.monitor_id,
                         .token = *token,
                         .logical_width = capture.logical.width,
                         .logical_height = capture.logical.height,
                         .scale = capture.logical.scale_factor,
                         .primary_emit_ok = ok};
  app_.runtime().after(kBackgroundWriteDelay, [weak, job = std::move(job)] {
    const auto self = weak.lock();
    if (!self || !self->enter()) return;
    // The write is disk work: off the runtime's timers, onto its pool.
    // Nobody waits for the future: the outcome goes to `on_writer_done`.
    (void)self->app_.runtime().spawn_blocking([self, job] {
      const auto outcome = write_background_files(
          job, *self->state_, [&](std::string_view event, const std::string& body) {
            self->emit(event, body);
            return self->overlay() != nullptr;
          });
      std::function<void(WriteOutcome)> done;
      {
        const std::lock_guard lock(self->timers_mutex_);
        done = self->writer_done_;
      }
      if (done) done(outcome);
      self->leave();
    });
  });
  return token;
}

void CaptureOverlay::check_capture_follow_monitor() {
  if (!state_->capture_active() || state_->follow_suspended()) return;
  // A check that overlaps another (the keyboard listener's and the page's)
  // leaves the switch to it: two would both capture and race to place.
  const std::unique_lock running(follow_mutex_, std::try_to_lock);
  if (!running.owns_lock()) return;
  const auto monitor = ports_.target_monitor();
  if (!monitor) return;
  const auto window = overlay();
  if (!window) return;
  // No monitor yet: a start is under way, and it places the overlay (the
  // last capture's may still be up while a new one starts at once).
  const std::uint32_t shown = state_->capture_monitor_id();
  if (shown == 0 || shown - 1 == monitor->id) return;
  const std::uint64_t seen = state_->follow_generation();
  const std::uint64_t generation = seen + 1;
  if (!state_->claim_follow_generation(seen, generation)) return;
  emit("capture-session-reset", session_reset_payload("follow_monitor", generation));
  // Parked before the recapture, so the new monitor's image holds none of
  // the overlay.
  auto park = [window, self = shared_from_this()] { self->park_now(*window); };
  if (app_.on_main_thread()) {
    park();
  } else if (!app_.run_on_main_thread_and_wait(std::move(park), kParkWait)) {
    orvane_utils::log::warn(kOverlayTarget, "[Capture] follow_monitor: timed out parking the overlay");
  }
  orvane_utils::log::info(kOverlayTarget, "[Capture] follow_monitor: capturing realtime");
  auto captured = capture_monitor_state(*monitor);
  if (!captured) {
    orvane_utils::log::error(kOverlayTarget, "[Capture] follow_monitor: realtime capture failed: {}", captured.error());
    return;
  }
  state_->set_capture_monitor(captured->monitor_id);
  const LogicalRect rect = captured->logical;
  app_.run_on_main_thread([window, rect] {
    window->set_size(whole(rect.width), whole(rect.height));
    window->set_position(whole(rect.x), whole(rect.y));
  });
  if (auto dispatched = dispatch_capture_background(std::move(*captured), generation); !dispatched) {
    orvane_utils::log::error(kOverlayTarget, "[Capture] follow_monitor: {}", dispatched.error());
  }
}

}  // namespace tavrel_lib::capture::window
