#pragma once

// Where the program's windows go: centred on the display the user works on
// (the one under the pointer), or at a given point, and always inside the
// usable part of a display (the work area: what panels and docks leave).
//
// Units: points (logical pixels) in the space of all displays, origin at
// the top-left corner of the primary display, y growing downwards. A
// position names the top-left corner of a window's content (its page), not
// of the frame the window manager draws around it.
//
// The computations are plain functions; the window operations are safe
// from any thread and never wait for the move.

#include <memory>
#include <optional>
#include <vector>

namespace shell {
class App;
class Window;
struct MonitorInfo;
}  // namespace shell

namespace tavrel_lib::windows {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Position {
  double x = 0;
  double y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// One display in points: its whole area and its work area.
struct DisplayBounds {
  Rect bounds;
  Rect work_area;
  friend bool operator==(const DisplayBounds&, const DisplayBounds&) = default;
};

// Where a window with nowhere better to go is put.
inline constexpr Position kFallbackPosition{100.0, 100.0};

// The shell's displays (device pixels) in points.
std::vector<DisplayBounds> displays_in_points(const std::vector<shell::MonitorInfo>& monitors);

// The display that holds `point`; else the primary one (the first of
// `monitors` marked primary, or the first); none without displays.
// `point` and `monitors` in device pixels; the answer in points.
std::optional<DisplayBounds> display_at(Position point,
                                        const std::vector<shell::MonitorInfo>& monitors);

// The display under the pointer (the primary one when the pointer is on
// none); none when the desktop reports no display.
std::optional<DisplayBounds> monitor_at_cursor(shell::App& app);

// A window of `width` by `height` centred on `display`: centred exactly
// when it fits, else aligned with the left or top edge. Then kept inside
// the display's work area (see `keep_in_work_area`). Without a display,
// `kFallbackPosition`.
Position centered_position(const std::optional<DisplayBounds>& display, double width,
                           double height);

// `at` moved just enough for a window of `width` by `height` to lie inside
// `area`; a window larger than the area is aligned with its left or top
// edge.
Position keep_in_work_area(Position at, double width, double height, const Rect& area);

// `at` kept inside the work area of the display that holds it, or of the
// display nearest to it when it is on none (a window never opens off
// screen); unchanged without displays.
Position keep_on_screen(Position at, double width, double height,
                        const std::vector<DisplayBounds>& displays);

// For a desktop whose windows are placed bottom-up by their frame (y
// growing upwards, origin at the bottom of the reference screen of height
// `screen_height`): the frame's top edge that puts the content's top edge
// at `y` of the top-down space, given the frame's height and its content's
// height (their difference is the title bar).
double bottom_up_frame_top(double screen_height, double y, double frame_height,
                           double content_height);

// Moves `window`'s content to `x`, `y` (kept on screen), then shows it when
// `show_after`, on the main thread; queued and not waited for when called
// elsewhere.
void set_window_position(shell::App& app, std::shared_ptr<shell::Window> window, bool show_after,
                         double x, double y);

// Centres `window` (`width` by `height` points) on the display under the
// pointer, at `kFallbackPosition` when there is no display, and shows it
// when `show_after`.
void place_window_centered_on_current_monitor(shell::App& app,
                                              std::shared_ptr<shell::Window> window,
                                              bool show_after, double width, double height);

}  // namespace tavrel_lib::windows
