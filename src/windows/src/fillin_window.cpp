#include "tavrel_lib/windows/fillin_window.h"

#include <algorithm>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/windows/panels.h"
#include "tavrel_lib/windows/placement.h"

namespace tavrel_lib::windows::fillin {
namespace {

constexpr std::string_view kFillinWindowTarget = "tavrel_lib::windows::fillin";
constexpr int kPointerGap = 20;
constexpr int kMinWidth = 460;
constexpr int kMinHeight = 380;

bool contains(const shell::WindowGeometry& area, int x, int y) {
  return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
}

}  // namespace

std::expected<Ensured, std::string> ensure_fillin_window(shell::App& app) {
  // Two requests racing at start-up must not both build the window.
  static std::mutex creation;
  std::lock_guard lock(creation);
  if (app.window(kFillInLabel)) return Ensured::Existed;
  orvane_utils::log::info(kFillinWindowTarget, "[Window] Creating fillin window (lazy)");
  // Not a non-activating panel: on this desktop a window that never takes
  // the focus cannot be typed in, and the form is typed in. The focus goes
  // back to the user's application when the form is answered.
  const shell::WindowConfig config{.label = std::string(kFillInLabel),
                                   .title = "Fill in the snippet",
                                   .url = "index.html#/fillin",
                                   .width = kFillInWidth,
                                   .height = kFillInHeight,
                                   .min_width = kMinWidth,
                                   .min_height = kMinHeight,
                                   .always_on_top = true,
                                   .skip_taskbar = true};
  if (auto made = app.create_window(config); !made) {
    return std::unexpected("Failed to build fillin window: " + made.error().text());
  }
  windows::panels::apply_vibrancy(kFillInLabel, "HUDWindow", 12);
  // Queued before any show, which therefore finds the panel made.
  auto convert = [&app] { windows::panels::convert_fillin_window_to_panel(app); };
  if (app.on_main_thread()) {
    convert();
  } else {
    app.run_on_main_thread(std::move(convert));
  }
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    if (label == kFillInLabel) on_fillin_window_event(app, event);
  });
  orvane_utils::log::info(kFillinWindowTarget, "[Window] FillIn window created successfully");
  return Ensured::Created;
}

void on_fillin_window_event(shell::App& app, shell::WindowEvent event) {
  if (event != shell::WindowEvent::CloseRequested) return;
  if (auto window = app.window(kFillInLabel)) (*window)->hide();
}

void show_fillin_panel(shell::App& app) {
  auto show = [&app] {
    if (windows::panels::show_and_make_key(app, kFillInLabel)) return;
    orvane_utils::log::warn(kFillinWindowTarget, "[Window] FillIn panel not found, fallback to show + set_focus");
    auto window = app.window(kFillInLabel);
    if (!window) return;
    (*window)->show();
    (*window)->set_focus();
  };
  if (app.on_main_thread()) {
    show();
  } else {
    app.run_on_main_thread(std::move(show));
  }
}

Point position_near_pointer(Point pointer, const std::vector<shell::MonitorInfo>& monitors, int scale) {
  scale = std::max(scale, 1);
  Point at{pointer.x + kPointerGap, pointer.y + kPointerGap};
  const auto monitor = std::ranges::find_if(monitors, [&](const shell::MonitorInfo& m) {
    return contains(m.bounds, at.x * scale, at.y * scale);
  });
  if (monitor == monitors.end()) return at;
  // Kept inside the monitor the pointer is on, measured from that monitor's
  // own corner: on a second display to the right, its width alone would
  // push the window back onto the first one.
  const int left = monitor->bounds.x / scale;
  const int top = monitor->bounds.y / scale;
  const int right = left + monitor->bounds.width / scale;
  const int bottom = top + monitor->bounds.height / scale;
  if (at.x + kFillInWidth > right) at.x = std::max(right - kFillInWidth - kPointerGap, left + kPointerGap);
  if (at.y + kFillInHeight > bottom) at.y = std::max(bottom - kFillInHeight - kPointerGap, top + kPointerGap);
  return at;
}

void place_fillin_window(shell::App& app, shell::Window& window, std::string_view position) {
  if (position != "cursor") {
    if (auto shared = app.window(kFillInLabel)) {
      tavrel_lib::windows::place_window_centered_on_current_monitor(app, *shared, false, kFillInWidth, kFillInHeight);
    }
    return;
  }
  const int scale = std::max(window.scale_factor(), 1);
  const auto cursor = app.backend().cursor_position();
  const auto at = position_near_pointer({cursor.x / scale, cursor.y / scale}, app.backend().monitors(), scale);
  // Kept inside the work area too: the form never opens under a panel.
  if (auto shared = app.window(kFillInLabel)) {
    tavrel_lib::windows::set_window_position(app, *shared, false, at.x, at.y);
  } else {
    window.set_position(at.x, at.y);
  }
}

std::string_view request_event(bool copy_only) {
  return copy_only ? "fillin-request-copy-only" : "fillin-request";
}

void ParkedRequest::page_loading() {
  std::lock_guard lock(mutex_);
  page_ready_ = false;
}

void ParkedRequest::park(fillin_core::FillInRequest request, bool copy_only) {
  std::lock_guard lock(mutex_);
  waiting_.emplace_back(std::move(request), copy_only);
}

bool ParkedRequest::deliver(shell::App& app, fillin_core::FillInRequest request, bool copy_only) {
  {
    std::lock_guard lock(mutex_);
    if (!page_ready_ || !app.window(kFillInLabel)) {
      waiting_.emplace_back(std::move(request), copy_only);
      return false;
    }
  }
  const auto event = request_event(copy_only);
  app.emit(event, request.serialize());
  orvane_utils::log::info(kFillinWindowTarget, "[Executor] Emitted {}: {}", event, request.requestId);
  return true;
}

bool ParkedRequest::emit_pending(shell::App& app) {
  std::deque<std::pair<fillin_core::FillInRequest, bool>> parked;
  {
    std::lock_guard lock(mutex_);
    if (!app.window(kFillInLabel)) {
      for (const auto& [request, copy_only] : waiting_) {
        orvane_utils::log::error(kFillinWindowTarget,
                                 "[Window] Failed to emit {}: no fill-in window; kept for its page",
                                 request_event(copy_only));
      }
      return false;
    }
    page_ready_ = true;
    parked.swap(waiting_);
  }
  for (const auto& [request, copy_only] : parked) {
    const auto event = request_event(copy_only);
    app.emit(event, request.serialize());
    orvane_utils::log::info(kFillinWindowTarget, "[Window] Emitted pending {}: {}", event, request.requestId);
  }
  return !parked.empty();
}

}  // namespace tavrel_lib::windows::fillin
