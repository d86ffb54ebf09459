#include "tavrel_lib/windows/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/app.h"

namespace tavrel_lib::windows {
namespace {

Rect in_points(const shell::WindowGeometry& g, double scale) {
  return {g.x / scale, g.y / scale, g.width / scale, g.height / scale};
}

bool holds(const shell::WindowGeometry& g, Position p) {
  return p.x >= g.x && p.y >= g.y && p.x < g.x + g.width && p.y < g.y + g.height;
}

double distance_to(const Rect& r, Position p) {
  const double dx = std::max({r.x - p.x, 0.0, p.x - (r.x + r.width)});
  const double dy = std::max({r.y - p.y, 0.0, p.y - (r.y + r.height)});
  return std::hypot(dx, dy);
}

DisplayBounds to_points(const shell::MonitorInfo& m) {
  const double scale = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return {in_points(m.bounds, scale), in_points(m.work_area, scale)};
}

// One axis of the centring: centred when it fits, else at the near edge.
double centre(double origin, double extent, double size) {
  double at = origin + (extent - size) * 0.5;
  if (at + size > origin + extent) at = std::max(origin, origin + extent - size);
  return std::max(origin, at);
}

double keep_inside(double at, double size, double origin, double extent) {
  if (at + size > origin + extent) at = origin + extent - size;
  return std::max(at, origin);
}

int to_pixels(double value) {
  if (!std::isfinite(value)) return 0;
  const double limit = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(std::round(value), -limit, limit));
}

}  // namespace

std::vector<DisplayBounds> displays_in_points(const std::vector<shell::MonitorInfo>& monitors) {
  std::vector<DisplayBounds> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) out.push_back(to_points(m));
  return out;
}

std::optional<DisplayBounds> display_at(Position point,
                                        const std::vector<shell::MonitorInfo>& monitors) {
  auto found = std::ranges::find_if(
      monitors, [&](const shell::MonitorInfo& m) { return holds(m.bounds, point); });
  if (found == monitors.end()) found = std::ranges::find_if(monitors, &shell::MonitorInfo::primary);
  if (found == monitors.end()) found = monitors.begin();
  if (found == monitors.end()) return std::nullopt;
  return to_points(*found);
}

std::optional<DisplayBounds> monitor_at_cursor(shell::App& app) {
  const auto cursor = app.backend().cursor_position();
  return display_at({static_cast<double>(cursor.x), static_cast<double>(cursor.y)},
                    app.backend().monitors());
}

Position keep_in_work_area(Position at, double width, double height, const Rect& area) {
  return {keep_inside(at.x, width, area.x, area.width),
          keep_inside(at.y, height, area.y, area.height)};
}

Position centered_position(const std::optional<DisplayBounds>& display, double width,
                           double height) {
  if (!display) return kFallbackPosition;
  const Rect& b = display->bounds;
  const Position centred{centre(b.x, b.width, width), centre(b.y, b.height, height)};
  return keep_in_work_area(centred, width, height, display->work_area);
}

Position keep_on_screen(Position at, double width, double height,
                        const std::vector<DisplayBounds>& displays) {
  const auto nearest = std::ranges::min_element(
      displays, {}, [&](const DisplayBounds& d) { return distance_to(d.bounds, at); });
  if (nearest == displays.end()) return at;
  return keep_in_work_area(at, width, height, nearest->work_area);
}

double bottom_up_frame_top(double screen_height, double y, double frame_height,
                           double content_height) {
  return screen_height - y + (frame_height - content_height);
}

void set_window_position(shell::App& app, std::shared_ptr<shell::Window> window, bool show_after,
                         double x, double y) {
  auto step = [&app, window = std::move(window), show_after, x, y] {
    const auto size = window->geometry();
    const auto at = keep_on_screen({x, y}, size.width, size.height,
                                   displays_in_points(app.backend().monitors()));
    window->set_position(to_pixels(at.x), to_pixels(at.y));
    if (show_after) window->show();
  };
  if (app.on_main_thread()) {
    step();
  } else {
    app.run_on_main_thread(std::move(step));
  }
}

void place_window_centered_on_current_monitor(shell::App& app,
                                              std::shared_ptr<shell::Window> window,
                                              bool show_after, double width, double height) {
  const auto at = centered_position(monitor_at_cursor(app), width, height);
  set_window_position(app, std::move(window), show_after, at.x, at.y);
}

}  // namespace tavrel_lib::windows
