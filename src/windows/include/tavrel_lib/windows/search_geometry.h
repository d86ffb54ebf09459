#pragma once

// The search window's sizes and places as plain functions of the display
// and the requested values, and the rule that decides whether a loss of
// focus hides it. Units are points; positions are in the space of all
// displays (origin top left, y downwards). Pure values, safe from any
// thread; `SearchBlur` is one window's record and is not locked itself.

#include <chrono>
#include <cstdint>
#include <optional>

#include "tavrel_lib/windows/placement.h"

namespace tavrel_lib::windows::search {

inline constexpr double kMinHeight = 160;
inline constexpr double kMaxHeight = 900;
inline constexpr double kMinWidth = 560;
inline constexpr double kMaxWidth = 1200;
inline constexpr double kDefaultWidth = 720;
// Between the window's bottom edge and the bottom of the work area.
inline constexpr double kBottomMargin = 12;
// A height change smaller than this is not worth a resize.
inline constexpr double kHeightTolerance = 0.5;

double clamp_height(double height);
double clamp_width(double width);
// The stored default width: the setting clamped, or 720 without one (or
// for a value that is not a finite number).
double default_width(std::optional<double> setting);

// Where the plug-in page of a `width` by `height` window goes: in plug-in
// mode over the window below a band of the search page (top at height - 1,
// held to 40..72) with 8 points left free on the other three sides; else
// parked out of sight at (0, 2000), the window's width and 1 high.
windows::Rect plugin_webview_target(double width, double height, bool plugin_mode);

// The new top of a window whose top is at `top`, grown to `height`, so its
// bottom stays 12 points above the bottom of the work area (never above
// the work area's top); none when it already fits or the values are not
// usable (not finite, or a height not above 0).
std::optional<double> keep_bottom_on_screen(double top, double height, double area_top, double area_height);

// Where a window of `width` by `height` opens on `display` (its whole
// frame): centred across, its top at 28% of the display, moved up as far as
// the display's top when its bottom would pass the display's bottom.
windows::Position search_window_position(const windows::Rect& display, double width, double height);

// Whether a loss of focus hides the window: ignored within 250 ms of a
// show; otherwise the window hides 180 ms later unless it was shown again,
// gained the focus or lost it again meanwhile (each of which starts the
// count anew).
class SearchBlur {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kShowGrace{250};
  static constexpr std::chrono::milliseconds kHideDelay{180};

  // A showing also ends the count of a loss before it: that loss put the
  // last showing away, or would, 180 ms on, put this one away.
  void shown(TimePoint now) {
    ignore_until_ = now + kShowGrace;
    ++generation_;
  }
  void focused() { ++generation_; }
  // The generation to hand the delayed hide, or none for a loss within the
  // show grace.
  std::optional<std::uint64_t> blurred(TimePoint now);
  // Whether the hide scheduled with `generation` is still wanted at `now`.
  bool hide_due(std::uint64_t generation, TimePoint now) const;

 private:
  std::optional<TimePoint> ignore_until_;
  std::optional<TimePoint> hide_at_;
  std::uint64_t generation_ = 0;
};

}  // namespace tavrel_lib::windows::search
