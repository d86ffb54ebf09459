#pragma once

// What a scrolling capture does to the screen, computed as plain values for
// the capture to carry out: the region cut down to the content beside the
// scroll bars of its first frame, and automatic scrolling (the target
// brought to the front, the pointer placed beside the scroll bar, then each
// step a burst of small pixel wheel events). Positions are global display
// coordinates in points, origin at the top left and y downwards, as the
// capture stores its region and monitor origin; the caller hands them to
// the input layer unchanged (flipping y against the display's height sent
// the pointer, and with it the wheel, to another window). Focusing is the
// caller's, on the main thread, where activating another application
// works. No state; safe on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tvl_capture_encode/image.h"
#include "tvl_capture_encode/scrollbars.h"
#include "tvl_models/region.h"
#include "tvl_models/scroll_capture.h"

namespace tvl_capture_encode::scroll {

// The region without the scroll bars found on its first frame, and the
// bars in points as the event "scroll-capture-scrollbars-detected" lists
// them.
struct ScrollBarSnap {
  tvl_models::Region content_region;
  std::vector<tvl_models::ScrollbarInfo> scrollbars;
};

// Each vertical bar's width (horizontal bar's height), in points at `scale`
// pixels a point (at least 0.25), is cut off the region's right (bottom)
// side, unless that would leave fewer than 51 points. The region's
// position stays.
ScrollBarSnap snap_to_scrollbars(const tvl_models::Region& region, std::span<const align::ScrollBar> bars,
                                 double scale);

// The bars of `first_frame` and the snap, logged; none (and an Info line)
// when the frame has no bar.
std::optional<ScrollBarSnap> snap_first_frame(const tvl_models::Region& region, RgbaView first_frame, double scale);

// The automatic-scrolling fields of the session, copied under its lock.
struct AutoScrollSnapshot {
  std::optional<std::string> target_app_name;
  std::optional<std::uint32_t> target_window_id;
  tvl_models::Region region;
  double scale = 1;
  std::int32_t origin_x = 0;  // of the captured monitor
  std::int32_t origin_y = 0;
  std::int32_t scroll_amount = 0;  // pixels a step; 0 or less: 70 % of the region
  std::uint32_t scroll_delay = 400;
  std::uint32_t max_scrolls = 80;
  tvl_models::ScrollDirection direction = tvl_models::ScrollDirection::kVertical;
};

struct DisplayPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const DisplayPoint&, const DisplayPoint&) = default;
};

enum class FocusBy {
  kAppName,     // the application of that name (focus_app_by_name)
  kAppAtPoint,  // the application under the point (focus_app_at_point)
  kNothing,     // only a window id is known: nothing is tried, focused is false
};

struct AutoScrollPrepare {
  DisplayPoint click;    // the middle of the region
  DisplayPoint pointer;  // 10 points inside the edge the scroll bar runs along
  bool has_target = false;
  FocusBy focus = FocusBy::kNothing;
  std::string app_name;    // for kAppName
  std::int32_t focus_x = 0;  // for kAppAtPoint: the click, truncated
  std::int32_t focus_y = 0;
};

// Before the first step after automatic scrolling is switched on: focus as
// told, log_prepare with the outcome, wait kFocusSettleMs, move the pointer
// to `pointer`, wait kPointerSettleMs.
AutoScrollPrepare scroll_auto_prepare(const AutoScrollSnapshot& snapshot);
inline constexpr std::uint32_t kFocusSettleMs = 80;
inline constexpr std::uint32_t kPointerSettleMs = 40;

// The Info line of the preparation, and the Warn line when nothing was
// focused.
void log_prepare(const AutoScrollSnapshot& snapshot, const AutoScrollPrepare& plan, bool focused);

struct WheelBurst {
  std::int32_t amount = 0;           // the step's amount as logged
  std::vector<std::int32_t> deltas;  // pixels, each −1 … −6
  bool vertical = true;              // the delta goes on the vertical wheel, else the horizontal
};

// The wheel events of an amount: its magnitude, raised to 6 and held to
// 120, in slices of at most 6 pixels (490 gives twenty of −6, −50 eight of
// −6 and one of −2).
std::vector<std::int32_t> wheel_burst(std::int32_t amount);

// One step (logged): the snapshot's amount, or 70 % of the region along the
// axis when that is 0 or less (at least 6), as a wheel burst whose events
// are posted kWheelGapMs apart while automatic scrolling stays on (tested
// before each).
WheelBurst scroll_auto_step(const AutoScrollSnapshot& snapshot);
inline constexpr std::uint32_t kWheelGapMs = 12;

}  // namespace tvl_capture_encode::scroll
