// The start of a capture, and the overlay's focus.
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "log_text.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/window.h"
#include "tavrel_lib/capture/capture_window.h"

namespace tavrel_lib::capture::window {
namespace {

using log_text::elapsed;
using log_text::optional_text;

constexpr std::string_view kStartTarget = "tavrel_lib::capture::window";
// How far a captured image may be from its monitor's size in pixels
// before the start says so (rounding of fractional scales stays within).
constexpr std::uint32_t kSizeTolerance = 2;

// Points × scale in whole pixels: cut toward zero, within 0 … 2^32 − 1.
std::uint32_t expected_pixels(double points, double scale) {
  const double v = points * scale;
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::expected<void, std::string> CaptureOverlay::start_capture(std::optional<bool> skip_background) {
  const auto began = std::chrono::steady_clock::now();
  orvane_utils::log::info(kStartTarget, "[Capture] start_capture BEGIN skip_background={}", optional_text(skip_background));
  if (ports_.save_last_window_pid) ports_.save_last_window_pid();
  focus_->remember_capture_focus_restore();
  state_->set_capture_active(true);
  auto started = begin_capture(skip_background, began);
  if (!started) {
    // A capture that never began is not in progress: the follow checks
    // would go on acting for it and Escape would stay taken.
    unregister_escape();
    state_->set_capture_active(false);
    orvane_utils::log::warn(kStartTarget, "[Capture] start_capture failed: {}", started.error());
  }
  return started;
}

std::expected<void, std::string> CaptureOverlay::begin_capture(std::optional<bool> skip_background,
                                                               std::chrono::steady_clock::time_point began) {
  const auto resolving = std::chrono::steady_clock::now();
  const auto monitor = ports_.target_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  orvane_utils::log::info(kStartTarget, "[Capture] resolve_target_monitor: {} -> id=Some({})", elapsed(resolving),
                          monitor->id);
  const LogicalRect rect = ports_.logical(*monitor);
  if (auto placed = ensure_capture_window(rect); !placed) return placed;

  if (skip_background.value_or(false)) {
    state_->set_session(session_on(rect, std::nullopt));
    state_->set_capture_monitor(monitor->id);
    show_capture_window();
    orvane_utils::log::info(kStartTarget, "[Capture] start_capture TOTAL: {} (overlay-only, no background)", elapsed(began));
    return {};
  }

  const auto capturing = std::chrono::steady_clock::now();
  auto captured = capture_monitor_state(*monitor);
  if (!captured) return std::unexpected(captured.error());
  orvane_utils::log::info(kStartTarget, "[CapturePerf] phase=sync_capture elapsed={} since_begin={}", elapsed(capturing),
                          elapsed(began));
  const auto& logical = captured->logical;
  const std::uint32_t want_width = expected_pixels(logical.width, logical.scale_factor);
  const std::uint32_t want_height = expected_pixels(logical.height, logical.scale_factor);
  const std::uint32_t width = captured->image.width;
  const std::uint32_t height = captured->image.height;
  orvane_utils::log::info(kStartTarget, "[Capture] Image size: {}x{} (expected: {}x{} from {}x{} * {})", width, height,
                          want_width, want_height, logical.width, logical.height, logical.scale_factor);
  if (distance(width, want_width) > kSizeTolerance || distance(height, want_height) > kSizeTolerance) {
    orvane_utils::log::warn(kStartTarget, "[Capture] Image size mismatch: actual {}x{} vs expected {}x{}", width, height,
                            want_width, want_height);
  }
  state_->set_capture_monitor(captured->monitor_id);
  orvane_utils::log::info(kStartTarget, "[Capture] final window: monitor_id={} pos=({},{}) size={}x{} [logical]",
                          optional_text(captured->monitor_id), rect.x, rect.y, rect.width, rect.height);
  if (!overlay()) return {};
  if (auto dispatched = dispatch_capture_background(std::move(*captured), std::nullopt); !dispatched) {
    return std::unexpected(dispatched.error());
  }
  orvane_utils::log::info(kStartTarget, "[CapturePerf] phase=start_capture_ready_for_show elapsed={} (emit done, disk async)",
                          elapsed(began));
  return {};
}

std::expected<void, std::string> CaptureOverlay::start_capture_after_countdown() {
  if (const auto toast = app_.window("toast")) {
    app_.run_on_main_thread([toast = *toast] { toast->hide(); });
  }
  std::this_thread::sleep_for(kToastGone);
  return start_capture(std::nullopt);
}

void CaptureOverlay::focus_capture_overlay() {
  const auto window = overlay();
  if (!window) return;
  auto focus = [window] { window->set_focus(); };
  if (app_.on_main_thread()) {
    focus();
    return;
  }
  if (!app_.run_on_main_thread_and_wait(std::move(focus), kFocusWait)) {
    orvane_utils::log::warn(kStartTarget, "[Capture] focus_capture_overlay: timed out waiting for main thread");
  }
}

}  // namespace tavrel_lib::capture::window
