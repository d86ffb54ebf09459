#include "tavrel_lib/apps/toast.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/windows/placement.h"

namespace tavrel_lib::apps {
namespace {

constexpr std::string_view kToastTarget = "tavrel_lib::apps::toast";
constexpr auto kClosedWait = std::chrono::milliseconds(50);

bool holds(const shell::WindowGeometry& g, const shell::WindowGeometry& p) {
  return g.x <= p.x && g.y <= p.y && p.x < g.x + g.width && p.y < g.y + g.height;
}

shell::WindowConfig toast_config(std::string page) {
  return {.label = "toast",
          .title = "Toast",
          .url = std::move(page),
          .width = kToastWidth,
          .height = kToastHeight,
          .visible = false,
          .resizable = false,
          .decorations = false,
          .always_on_top = true,
          .transparent = true,
          .skip_taskbar = true,
          .non_activating = true,
          .sticky = true};
}

}  // namespace

std::string toast_state_json(const std::optional<ToastState>& state) {
  if (!state) return "null";
  return "{\"status\":" + nlohmann::json(state->status).dump() + ",\"action\":" +
         nlohmann::json(state->action)
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "}";
}

MonitorFrame toast_frame(const shell::WindowGeometry& pointer,
                         const std::vector<shell::MonitorInfo>& monitors) {
  for (const auto& monitor : monitors) {
    if (!holds(monitor.bounds, pointer)) continue;
    const double scale = monitor.scale_factor >= 1.0 ? monitor.scale_factor : 1.0;
    return {monitor.bounds.x / scale, monitor.bounds.y / scale, monitor.bounds.width / scale,
            monitor.bounds.height / scale};
  }
  return kDefaultToastFrame;
}

windows::Position toast_position(const MonitorFrame& frame) {
  return {frame.x + (frame.width - kToastWidth) * 0.5, frame.y + frame.height - kToastHeight - 150};
}

std::string toast_page(std::string_view action, std::uint64_t show) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string page = "index.html#/toast?action=";
  for (const char c : action) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                       byte == '~';
    if (plain) {
      page += c;
    } else {
      page += '%';
      page += kHex[byte >> 4];
      page += kHex[byte & 0xF];
    }
  }
  page += "&show=";
  page += std::to_string(show);
  return page;
}

std::expected<void, std::string> Toast::show(std::string_view action) {
  orvane_utils::log::info(kToastTarget, "[ToastWindow] Show: {}", action);
  std::uint64_t show = 0;
  {
    std::lock_guard lock(mutex_);
    state_ = ToastState{"loading", std::string(action)};
    show = ++shows_;
  }
  const std::string page = toast_page(action, show);
  std::lock_guard showing(show_mutex_);
  const auto frame = toast_frame(app_.backend().cursor_position(), app_.backend().monitors());
  const auto at = toast_position(frame);
  std::shared_ptr<shell::Window> window;
  if (auto shown = app_.window("toast")) {
    // One toast at a time: the one up now goes, and comes back with the
    // new action's page.
    window = *shown;
    if (window->is_visible()) {
      window->hide();
      std::this_thread::sleep_for(kClosedWait);
    }
    window->navigate(page);
  } else {
    auto made = app_.create_window(toast_config(page));
    if (!made) return std::unexpected(made.error().text());
    window = *made;
  }
  windows::set_window_position(app_, window, true, at.x, at.y);
  return {};
}

void Toast::succeed() {
  std::lock_guard lock(mutex_);
  if (state_) state_->status = "success";
}

void Toast::close_toast() {
  orvane_utils::log::info(kToastTarget, "[ToastWindow] Close");
  succeed();
}

void Toast::finish_toast() {
  orvane_utils::log::info(kToastTarget, "[ToastWindow] Finish");
  succeed();
}

std::optional<ToastState> Toast::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Toast::hide_window() {
  if (auto shown = app_.window("toast")) (*shown)->hide();
}

}  // namespace tavrel_lib::apps
