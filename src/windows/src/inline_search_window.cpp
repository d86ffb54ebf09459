#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/windows/caret_locator.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tavrel_lib/windows/panel_clock.h"
#include "tavrel_lib/windows/placement.h"
#include "tavrel_lib/windows/window_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::windows::inline_search {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kInlineSearchWindowTarget = "tavrel_lib::window";
// The focus hand-back's lines keep the target they have always had.
constexpr std::string_view kHandBackTarget = "tavrel_lib::commands::keyboard";
constexpr std::chrono::milliseconds kFocusWait{800};
constexpr std::chrono::milliseconds kFocusSettle{50};

// The request kept for a page that has not loaded yet and whether it has,
// the end of the grace after a show, the clock and the caret locator; one
// per application, held as its managed state.
struct PanelState {
  std::mutex mutex;
  bool page_ready = false;
  std::optional<std::string> kept;
  // The panel's keys pressed before its page could hear them, in order.
  std::vector<std::string> kept_keys;
  std::optional<windows::PanelClock::TimePoint> grace_until;
  std::optional<windows::PanelClock> clock;
  std::shared_ptr<CaretLocator> locator = desktop_caret_locator();
};

PanelState& panel_state(shell::App& app) { return windows::window_record<PanelState>(app); }

windows::PanelClock clock_of(shell::App& app) {
  auto& state = panel_state(app);
  return windows::record_clock(app, state.mutex, state.clock);
}

// What the blur check finds 300 ms after the panel lost the focus: a panel
// that has it again stays; otherwise it hides, keeping the request for its
// page (inline search itself ends only when the engine says so).
void delayed_blur_check(shell::App& app) {
  auto window = app.window(kWindowLabel);
  if (!window) return;
  if ((*window)->is_focused()) {
    log::debug(kInlineSearchWindowTarget, "[Window] Inline search regained focus, cancel hide");
    return;
  }
  log::debug(kInlineSearchWindowTarget, "[InlineSearchDebug] delayed blur check: still_focused=false");
  log::debug(kInlineSearchWindowTarget, "[Window] Inline search window lost focus, hiding...");
  (*window)->hide();
}

std::shared_ptr<shell::Window> ensure_window(shell::App& app) {
  if (auto window = app.window(kWindowLabel)) return *window;
  log::info(kInlineSearchWindowTarget, "[Window] Creating inline search window (lazy)");
  shell::WindowConfig config{.label = std::string(kWindowLabel),
                             .title = "Inline Search",
                             .url = "index.html#/inline-search",
                             .width = static_cast<int>(kPanelWidth),
                             .height = static_cast<int>(kPanelHeight),
                             .resizable = false,
                             .decorations = false,
                             .always_on_top = true,
                             .transparent = true,
                             .skip_taskbar = true,
                             .non_activating = true};
  auto created = app.create_window(config);
  if (!created) {
    // Another caller may have won the race for the label.
    if (auto window = app.window(kWindowLabel)) return *window;
    log::error(kInlineSearchWindowTarget, "[Window] Failed to create inline search window: {}", created.error().text());
    return nullptr;
  }
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    if (label == kWindowLabel) on_inline_search_window_event(app, event);
  });
  return *created;
}

// The display under `at`, in points.
std::optional<windows::DisplayBounds> display_holding(windows::Position at,
                                                    const std::vector<windows::DisplayBounds>& displays) {
  for (const auto& d : displays) {
    const auto& b = d.bounds;
    if (at.x >= b.x && at.x < b.x + b.width && at.y >= b.y && at.y < b.y + b.height) return d;
  }
  return std::nullopt;
}

// Where the panel goes: below the caret when the desktop can tell where it
// is, else a little below and right of the pointer (so the panel does not
// cover the line being typed), or centred on the pointer's display for the
// "center" strategy; always inside the display, clear of its panels.
void place(shell::App& app, shell::Window& window, std::string_view strategy, const CaretLimits& limits) {
  auto& backend = app.backend();
  const shell::WindowGeometry raw = backend.cursor_position();
  const auto monitors = backend.monitors();
  const auto displays = windows::displays_in_points(monitors);
  const auto display = windows::display_at({static_cast<double>(raw.x), static_cast<double>(raw.y)}, monitors);
  if (strategy == "center" || !display) {
    const auto at = windows::centered_position(display, kPanelWidth, kPanelHeight);
    window.set_position(static_cast<int>(at.x), static_cast<int>(at.y));
    return;
  }
  // The pointer in points, on the display that holds it.
  double scale = 1.0;
  for (const auto& m : monitors) {
    const auto& b = m.bounds;
    if (raw.x >= b.x && raw.x < b.x + b.width && raw.y >= b.y && raw.y < b.y + b.height && m.scale_factor > 0) {
      scale = m.scale_factor;
    }
  }
  const Point pointer{raw.x / scale, raw.y / scale};
  windows::Position corner{pointer.x + kPointerOffset, pointer.y + kPointerOffset};
  if (strategy == "caret") {
    std::shared_ptr<CaretLocator> locator;
    {
      auto& state = panel_state(app);
      std::lock_guard lock(state.mutex);
      locator = state.locator;
    }
    if (const auto caret = locate_caret(*locator, pointer, limits)) {
      log::debug(kInlineSearchWindowTarget,
                 "[InlineSearch] got focused element bounds: x={} y={} w={} h={}", caret->x,
                 caret->y, caret->width, caret->height);
      // A selection may be believed up to the size of a display, but a
      // panel below a tall or wide one would open far from the typing.
      if (caret->width <= limits.max_width && caret->height <= limits.max_height) {
        corner = {caret->x, caret->y + caret->height + kScreenMargin};
      } else {
        log::debug(kInlineSearchWindowTarget,
                   "[InlineSearch] element too large ({}x{}), falling back to mouse", caret->width,
                   caret->height);
      }
    }
  }
  auto at = clamp_to_monitor(corner, displays);
  if (const auto holder = display_holding(at, displays)) {
    at = windows::keep_in_work_area(at, kPanelWidth, kPanelHeight, holder->work_area);
  }
  window.set_position(static_cast<int>(at.x), static_cast<int>(at.y));
}

constexpr auto kCandidateSchema = tvl_models::json::schema<InlineSearchCandidate>(
    "InlineSearchCandidate",
    tvl_models::json::required("fileKey", &InlineSearchCandidate::file_key),
    tvl_models::json::required("abbrPrefix", &InlineSearchCandidate::abbr_prefix),
    tvl_models::json::required("filename", &InlineSearchCandidate::filename),
    tvl_models::json::required("contentPreview", &InlineSearchCandidate::content_preview),
    tvl_models::json::required("env", &InlineSearchCandidate::env));

}  // namespace

void write_json(tvl_models::json::Writer& w, const InlineSearchCandidate& value) {
  tvl_models::json::write_record(w, value, kCandidateSchema);
}

std::string describe_json(tvl_models::json::TypeScript& ts, const InlineSearchCandidate*) {
  return tvl_models::json::describe_record(ts, kCandidateSchema);
}

void write_json(tvl_models::json::Writer& w, const ShowRequest& value) {
  w.begin_object();
  w.key("keyword");
  w.string(value.keyword);
  w.key("candidates");
  w.begin_array();
  for (const auto& c : value.candidates) write_json(w, c);
  w.end_array();
  w.end_object();
}

void show_inline_search(shell::App& app, focus::WindowFocus* focus, const ShowRequest& request,
                        std::string_view position, const CaretLimits& limits) {
  auto window = ensure_window(app);
  if (!window) return;
  if (!window->is_visible()) {
    // The panel does not take the focus, but the user's application is the
    // one an answer must land in, whatever happens to the focus meanwhile.
    if (focus != nullptr) focus->save_last_window_pid();
    place(app, *window, position, limits);
    // The focus may bounce while the panel maps: a loss right after the
    // show is not the user leaving.
    const auto now = clock_of(app).now();
    {
      auto& state = panel_state(app);
      std::lock_guard lock(state.mutex);
      state.grace_until = now + kShowGrace;
    }
    window->show();
  }
  std::string payload = tvl_models::json::write_text(request);
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    if (!state.page_ready) state.kept = payload;
  }
  window->deliver_event("inline-search:show", payload);
}

void hide_inline_search(shell::App& app) {
  auto window = app.window(kWindowLabel);
  if (!window) return;
  (*window)->hide();
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    state.kept.reset();
    state.kept_keys.clear();
  }
  log::debug(kInlineSearchWindowTarget, "[Window] Inline search hidden");
}

void inline_search_ready(shell::App& app) {
  std::optional<std::string> kept;
  std::vector<std::string> keys;
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    kept = std::exchange(state.kept, std::nullopt);
    keys = std::exchange(state.kept_keys, {});
  }
  if (kept) {
    if (auto window = app.window(kWindowLabel)) (*window)->deliver_event("inline-search:show", *kept);
  }
  for (const auto& key : keys) app.emit(kPanelKeyEvent, key);
}

void send_panel_key(shell::App& app, std::string_view key_json) {
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    if (!state.page_ready) {
      state.kept_keys.emplace_back(key_json);
      return;
    }
  }
  app.emit(kPanelKeyEvent, key_json);
}

bool is_inline_search_visible(shell::App& app) {
  auto window = app.window(kWindowLabel);
  return window && (*window)->is_visible();
}

windows::Position clamp_to_monitor(windows::Position at, const std::vector<windows::DisplayBounds>& displays) {
  const auto display = display_holding(at, displays);
  if (!display) return at;
  const auto& m = display->bounds;
  if (at.x + kPanelWidth > m.x + m.width) at.x = std::max(m.x + m.width - kPanelWidth - kScreenMargin, m.x + kScreenMargin);
  if (at.y + kPanelHeight > m.y + m.height) {
    at.y = std::max(m.y + m.height - kPanelHeight - kScreenMargin, m.y + kScreenMargin);
  }
  return at;
}

void on_inline_search_window_event(shell::App& app, shell::WindowEvent event) {
  if (event != shell::WindowEvent::Blurred) return;
  log::debug(kInlineSearchWindowTarget, "[InlineSearchDebug] window focused(false)");
  const auto clock = clock_of(app);
  std::optional<windows::PanelClock::TimePoint> grace_until;
  {
    auto& state = panel_state(app);
    std::lock_guard lock(state.mutex);
    grace_until = state.grace_until;
  }
  if (grace_until && clock.now() < *grace_until) {
    log::debug(kInlineSearchWindowTarget, "[Window] Inline search blur ignored (within show grace period)");
    return;
  }
  clock.after(kBlurCheckDelay, [&app] { delayed_blur_check(app); });
}

void set_inline_search_clock(shell::App& app, windows::PanelClock clock) {
  auto& state = panel_state(app);
  std::lock_guard lock(state.mutex);
  state.clock = std::move(clock);
}

void set_caret_locator(shell::App& app, std::shared_ptr<CaretLocator> locator) {
  auto& state = panel_state(app);
  std::lock_guard lock(state.mutex);
  state.locator = locator ? std::move(locator) : desktop_caret_locator();
}

void restore_focus_after_inline_search(shell::App& app, focus::WindowFocus& focus,
                                       std::chrono::milliseconds main_thread_limit) {
  // The hand-back may still run after the limit: it holds the application,
  // which outlives its main loop, and the record of the engine, which the
  // application keeps as long.
  const auto hand_back = [&app, &focus] {
    hide_inline_search(app);
    focus.restore_last_window(focus.get_last_window_pid());
  };
  if (!app.run_on_main_thread_and_wait(hand_back, main_thread_limit)) {
    log::warn(kHandBackTarget, "[InlineSearch] main thread did not hand the focus back within {} ms",
              main_thread_limit.count());
  }
  const std::int32_t pid = focus.get_last_window_pid();
  if (pid == 0) return;
  const bool focused = focus.wait_for_window_focus(pid, kFocusWait);
  log::debug(kHandBackTarget, "[InlineSearch] Window focus restored: focused={}", focused);
  if (focused) std::this_thread::sleep_for(kFocusSettle);
}

}  // namespace tavrel_lib::windows::inline_search
