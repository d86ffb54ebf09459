#include "tavrel_lib/windows/search_window.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/plugin/plugin_url.h"
#include "tavrel_lib/plugin/plugin_window.h"
#include "tavrel_lib/focus/deferred_focus.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/opening_keys.h"
#include "tavrel_lib/windows/panel_clock.h"
#include "tavrel_lib/windows/panels.h"
#include "tavrel_lib/windows/placement.h"
#include "tavrel_lib/windows/search_geometry.h"
#include "tavrel_lib/windows/window_record.h"
#include "tvl_db/database.h"
#include "tvl_db/settings.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::windows::search {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kSearchWindowTarget = "tavrel_lib::window";

// The AI page wants room for a conversation whatever the window's height.
constexpr double kAiModeHeight = 600;

struct Size {
  double width;
  double height;
};

// One application's search window record.
struct SearchState {
  std::mutex mutex;
  double last_height = kMinHeight;
  // The size last asked of the window, and which window it was asked of: a
  // resize is carried out by the window manager, and until the main loop
  // has heard that it was, the window reports the size before it.
  std::weak_ptr<shell::Window> asked_of;
  Size asked{};
  SearchBlur blur;
  std::optional<windows::PanelClock> clock;
  bool plugin_mode = false;
  // The layout last sent to the plug-in web view.
  std::optional<windows::Rect> plugin_geometry;
  // The person's keys at each opening (its own lock).
  windows::OpeningKeys keys;
};

SearchState& state_of(shell::App& app) { return windows::window_record<SearchState>(app); }

shell::WindowGeometry pixels(const windows::Rect& r) {
  return {static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
          static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))};
}

windows::PanelClock clock_of(shell::App& app) {
  auto& state = state_of(app);
  return windows::record_clock(app, state.mutex, state.clock);
}

std::shared_ptr<shell::Window> search_window(shell::App& app) {
  auto window = app.window(kSearchLabel);
  return window ? *window : nullptr;
}

double stored_width(shell::App& app) {
  const auto db = app.state<tvl_db::Database>();
  if (!db) return kDefaultWidth;
  const auto config = (*db)->get_config();
  return default_width(config ? config->search_window_default_width : std::nullopt);
}

// The window's size in points; none when it cannot be read.
std::optional<Size> size_of(const shell::Window& window) {
  const auto g = window.geometry();
  if (g.width <= 0 || g.height <= 0) return std::nullopt;
  return Size{static_cast<double>(g.width), static_cast<double>(g.height)};
}

// The size last asked of `window`; none before its first (a window made
// again starts without). Under the record's lock.
std::optional<Size> asked_size(const SearchState& state, const std::shared_ptr<shell::Window>& window) {
  // By owner: the record's pointer keeps an earlier window's share alive,
  // so a window made again never passes for it.
  const bool same = !state.asked_of.owner_before(window) && !window.owner_before(state.asked_of);
  if (!same) return std::nullopt;
  return state.asked;
}

// The size the window is on its way to: the one last asked of it, else
// the one it reports.
std::optional<Size> coming_size(shell::App& app, const std::shared_ptr<shell::Window>& window) {
  const auto reported = size_of(*window);
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (const auto asked = asked_size(state, window)) return asked;
  return reported;
}

// Asks `window` for `size` (whole pixels), remembered as the size it is
// on its way to.
void ask_size(shell::App& app, const std::shared_ptr<shell::Window>& window, Size size) {
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  {
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.asked_of = window;
    state.asked = {static_cast<double>(width), static_cast<double>(height)};
  }
  window->set_size(width, height);
}

// Onto the display under the pointer, centred across, high up; centred by
// the shell when no display is known.
void position_search_window(shell::App& app, const std::shared_ptr<shell::Window>& window, double height) {
  const auto size = size_of(*window).value_or(Size{kDefaultWidth, kMinHeight});
  const auto pointer = app.backend().cursor_position();
  const auto display = windows::display_at({static_cast<double>(pointer.x), static_cast<double>(pointer.y)},
                                          app.backend().monitors());
  if (!display) {
    window->center();
    return;
  }
  const auto at = search_window_position(display->bounds, size.width, height);
  windows::set_window_position(app, window, false, at.x, at.y);
}

// Main-thread work: at once there, else queued (in order) for it.
void on_main(shell::App& app, std::function<void()> step) {
  if (app.on_main_thread()) return step();
  app.run_on_main_thread(std::move(step));
}

// Raises the panel and gives its page the keyboard.
void show_search_panel_and_focus(shell::App& app) {
  if (windows::panels::find_panel(app, kSearchLabel)) {
    on_main(app, [&app] {
      windows::panels::show_and_make_key(app, kSearchLabel);
      // The plug-in tab's web view lies over the search page in the same
      // window: raised alone, the window gives the keys to whichever view
      // took them first, and what the user types never reaches the box.
      if (auto window = search_window(app)) (void)window->focus_webview(kSearchMainLabel);
    });
    return;
  }
  log::warn(kSearchWindowTarget, "[Window] Search panel not converted, fallback to show + defer_set_focus");
  if (auto window = search_window(app)) window->show();
  focus::defer_set_focus(app, std::string(kSearchMainLabel), true);
}

void emit_opened(shell::App& app, const SearchInitialPayload& payload) {
  // Numbered before the page hears of it: the page's word names the
  // opening its field was emptied for, and only the latest's counts.
  const std::uint64_t opening = state_of(app).keys.begin();
  // Held until the page listens: a page still starting, as at the first
  // opening, would lose it, and with it the keys that wait for its word.
  app.emit_when_listened(kSearchMainLabel, "search-window-opened",
                         tvl_models::json::write_text(SearchOpening{.payload = payload, .opening = opening}));
}

// The window, made if needed; none (logged) when it cannot be.
std::shared_ptr<shell::Window> made_search_window(shell::App& app) {
  if (auto built = ensure_search_window(app); !built) {
    log::warn(kSearchWindowTarget, "[Window] ensure_search_window failed: {}", built.error());
    return nullptr;
  }
  auto window = search_window(app);
  if (!window) log::warn(kSearchWindowTarget, "[Window] Search window not found");
  return window;
}

// Shows a hidden window placed for `height`, with the keyboard; a loss of
// focus right after is the window manager settling it.
void show_placed(shell::App& app, const std::shared_ptr<shell::Window>& window, double height) {
  const auto now = clock_of(app).now();
  {
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.blur.shown(now);
  }
  position_search_window(app, window, height);
  show_search_panel_and_focus(app);
  // The person's first key comes a moment after the panel shows: the
  // search's view is made meanwhile.
  if (const auto db = app.state<tvl_db::Database>()) (*db)->prepare_search();
}

}  // namespace

std::expected<void, std::string> ensure_search_window(shell::App& app) {
  if (app.window(kSearchLabel)) return {};
  double height = kMinHeight;
  {
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    height = clamp_height(state.last_height);
  }
  const int width = static_cast<int>(std::lround(stored_width(app)));
  const auto parked = plugin_webview_target(width, height, false);
  const shell::WindowConfig config{.label = std::string(kSearchLabel),
                                   .title = "Search",
                                   .url = "index.html#/search",
                                   .width = width,
                                   .height = static_cast<int>(std::lround(height)),
                                   .min_width = static_cast<int>(kMinWidth),
                                   .min_height = static_cast<int>(kMinHeight),
                                   .visible = false,
                                   .resizable = false,
                                   .decorations = false,
                                   .always_on_top = true,
                                   .transparent = true,
                                   .skip_taskbar = true,
                                   .webview_label = std::string(kSearchMainLabel),
                                   .webviews = {{.label = std::string(kSearchPluginLabel),
                                                 .url = "about:blank",
                                                 .bounds = pixels(parked)}}};
  auto created = app.create_window(config);
  if (!created) {
    // Another caller may have made it meanwhile.
    if (app.window(kSearchLabel)) return {};
    return std::unexpected("Failed to build search window: " + created.error().text());
  }
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    if (label == kSearchLabel) on_search_window_event(app, event);
  });
  windows::panels::apply_vibrancy(kSearchLabel, "HUDWindow", 12);
  // Queued before any show, which therefore finds the panel made.
  on_main(app, [&app] { windows::panels::convert_search_window_to_panel(app); });
  log::info(kSearchWindowTarget, "[Window] Search window created with search_main + search_plugin_content webviews");
  return {};
}

void show_search_window_with_payload(shell::App& app, const SearchInitialPayload& payload) {
  const auto window = made_search_window(app);
  if (!window) return;
  if (!window->is_visible()) {
    log::debug(kSearchWindowTarget, "[Window] Showing search window with initial payload");
    show_placed(app, window, size_of(*window).value_or(Size{kDefaultWidth, kMinHeight}).height);
  }
  emit_opened(app, payload);
}

void show_search_window_ai_mode(shell::App& app) {
  const auto window = made_search_window(app);
  if (!window) return;
  if (!window->is_visible()) {
    log::debug(kSearchWindowTarget, "[Window] Showing search window in AI mode");
    show_placed(app, window, kAiModeHeight);
  }
  app.emit("search:switch-mode", R"({"mode":"ai"})");
}

void show_search_ai_prompt(shell::App& app, std::string_view text) {
  show_search_window_ai_mode(app);
  emit_ai_prompt(app, text, true);
}

void emit_ai_prompt(shell::App& app, std::string_view text, bool auto_submit) {
  nlohmann::ordered_json payload;
  payload["autoSubmit"] = auto_submit;
  payload["text"] = std::string(text);
  app.emit("search:ai-prompt", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void toggle_search_window(shell::App& app, focus::WindowFocus* focus, const ClipboardFiles& clipboard_files) {
  const auto window = made_search_window(app);
  if (!window) return;
  if (window->is_visible()) {
    log::debug(kSearchWindowTarget, "[Window] Hiding search window");
    // First, so the application is on its way back when the panel goes.
    if (focus != nullptr) focus->restore_last_window(focus->get_last_window_pid());
    window->hide();
    return;
  }
  log::debug(kSearchWindowTarget, "[Window] Showing search window");
  show_search_window_with_payload(app, {.q = std::nullopt, .files = clipboard_files ? clipboard_files() : std::nullopt});
}

void hide_search_window(shell::App& app) {
  if (auto window = search_window(app)) {
    window->hide();
    log::debug(kSearchWindowTarget, "[Window] Search window hidden (no restore)");
    if (const auto db = app.state<tvl_db::Database>()) (*db)->search_place_closed();
  }
}

bool search_window_shown(shell::App& app) {
  const auto window = search_window(app);
  return window && window->is_visible();
}

void search_field_ready(shell::App& app, std::uint64_t opening) { state_of(app).keys.page_ready(opening); }

void wait_for_search_field(shell::App& app, std::chrono::milliseconds limit) {
  const auto window = search_window(app);
  if (!window) return;
  const auto hidden = [&window] { return !window->is_visible(); };
  state_of(app).keys.wait_latest([&window] { return window->is_focused(); }, limit, hidden);
}

void apply_search_window_height(shell::App& app, double height) {
  const auto window = search_window(app);
  if (!window) return;
  const double target = clamp_height(height);
  const auto reported = size_of(*window);
  std::optional<Size> asked;
  {
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.last_height = target;
    asked = asked_size(state, window);
  }
  const auto at_target = [target](const std::optional<Size>& size) {
    return size && std::abs(size->height - target) < kHeightTolerance;
  };
  // The reported height alone may be the one before a resize still on its
  // way: the height just asked for would then stand.
  if (at_target(reported) && (!asked || at_target(asked))) return;
  log::debug(kSearchWindowTarget, "[Window] Setting search window height: {} (requested: {})", target, height);
  const auto coming = asked ? asked : reported;
  const double width = coming ? coming->width : kDefaultWidth;
  ask_size(app, window, {width, target});
  // Laid out for the size asked for: a toolkit may report it only later.
  apply_plugin_webview_geometry(app, width, target);
  const auto g = window->geometry();
  const auto display = windows::display_at({static_cast<double>(g.x), static_cast<double>(g.y)},
                                          app.backend().monitors());
  if (!display) return;
  const auto& area = display->work_area;
  if (const auto top = keep_bottom_on_screen(g.y, target, area.y, area.height)) {
    window->set_position(g.x, static_cast<int>(std::lround(*top)));
    log::debug(kSearchWindowTarget,
               "[Window] Search window moved up to keep bottom on screen: y {} -> {} (h={})", g.y,
               *top, target);
  }
}

void apply_search_window_width(shell::App& app, double width) {
  const auto window = search_window(app);
  if (!window) return;
  const auto coming = coming_size(app, window);
  const double height = coming ? clamp_height(coming->height) : kMinHeight;
  const double target = clamp_width(width);
  ask_size(app, window, {target, height});
  // The size asked for: a toolkit may report the new size only later.
  apply_plugin_webview_geometry(app, target, height);
}

void set_search_plugin_mode(shell::App& app, bool on) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  state.plugin_mode = on;
}

bool search_plugin_mode(shell::App& app) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.plugin_mode;
}

void apply_plugin_webview_geometry(shell::App& app, double width, double height) {
  auto& state = state_of(app);
  windows::Rect target;
  {
    std::lock_guard lock(state.mutex);
    target = plugin_webview_target(width, height, state.plugin_mode);
    if (state.plugin_geometry == target) return;
  }
  // Not under the lock: the shell waits for the main thread.
  const auto window = app.window_of_webview(kSearchPluginLabel);
  if (!window) return;
  if (auto laid = (*window)->set_webview_bounds(kSearchPluginLabel, pixels(target)); !laid) {
    log::debug(kSearchWindowTarget, "[Window] Plugin webview layout failed: {}", laid.error().text());
  }
  std::lock_guard lock(state.mutex);
  state.plugin_geometry = target;
}

void sync_plugin_webview_geometry(shell::App& app) {
  const auto window = search_window(app);
  if (!window) return;
  if (const auto size = coming_size(app, window))
    apply_plugin_webview_geometry(app, size->width, size->height);
}

void place_and_show_search_window(shell::App& app, std::optional<double> height) {
  auto window = search_window(app);
  if (!window) return;
  show_placed(app, window, height.value_or(last_search_height(app)));
}

std::expected<void, std::string> enter_search_plugin(shell::App& app, std::string_view snippet_key,
                                                     const std::optional<std::string>& main_file,
                                                     const std::optional<nlohmann::json>& payload) {
  nlohmann::ordered_json event;
  event["main"] = main_file ? nlohmann::ordered_json(*main_file) : nlohmann::ordered_json(nullptr);
  event["payload"] = payload ? nlohmann::ordered_json(*payload) : nlohmann::ordered_json(nullptr);
  event["snippetKey"] = std::string(snippet_key);
  if (auto sent = plugin::navigate_plugin_webview(app, kSearchPluginLabel, kSearchMainLabel,
                                                  snippet_key, main_file, payload);
      !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  set_search_plugin_mode(app, true);
  sync_plugin_webview_geometry(app);
  app.emit("search_plugin:enter",
           event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (const auto window = app.window_of_webview(kSearchPluginLabel)) {
    (void)(*window)->focus_webview(kSearchPluginLabel);
  }
  return {};
}

std::expected<void, std::string> exit_search_plugin(shell::App& app) {
  if (auto blanked = plugin::blank_webview(app, kSearchPluginLabel); !blanked) {
    return std::unexpected(std::move(blanked.error()));
  }
  set_search_plugin_mode(app, false);
  sync_plugin_webview_geometry(app);
  app.emit("search_plugin:exit", "null");
  return {};
}

double last_search_height(shell::App& app) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.last_height;
}

void on_search_window_event(shell::App& app, shell::WindowEvent event) {
  auto& state = state_of(app);
  if (event == shell::WindowEvent::Focused) {
    {
      std::lock_guard lock(state.mutex);
      state.blur.focused();
    }
    app.emit_to(kSearchLabel, "window-focused", "null");
    return;
  }
  if (event != shell::WindowEvent::Blurred) return;
  const auto clock = clock_of(app);
  std::optional<std::uint64_t> generation;
  {
    std::lock_guard lock(state.mutex);
    generation = state.blur.blurred(clock.now());
  }
  if (!generation) {
    log::debug(kSearchWindowTarget, "[Window] Search window blur ignored (within show grace period)");
    return;
  }
  clock.after(SearchBlur::kHideDelay, [&app, clock, generation = *generation] {
    auto& s = state_of(app);
    bool due = false;
    {
      std::lock_guard lock(s.mutex);
      due = s.blur.hide_due(generation, clock.now());
    }
    if (!due) return;
    log::debug(kSearchWindowTarget, "[Window] Search window lost focus, hiding (after delay)...");
    if (auto window = search_window(app)) window->hide();
  });
}

void set_search_window_clock(shell::App& app, windows::PanelClock clock) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  state.clock = std::move(clock);
}

}  // namespace tavrel_lib::windows::search
