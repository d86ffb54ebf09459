#pragma once

// The monitors as the rest of the program asks about them: the list (kept
// a little while, since window placement and capture ask many times a
// second), the primary one, the one under a point, the main display's
// height, and captures of a monitor or a rectangle of one. One registry
// for the program, made at start-up over its screens port; a test makes
// its own over a headless port and fake clocks. Safe from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pixgrab/screens.h"
#include "tavrel_lib/capture/screen_permission.h"

namespace tavrel_lib::capture::scap_wrapper {

struct MonitorLogicalInfo {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale_factor = 1.0;
  std::int32_t raw_x = 0;
  std::int32_t raw_y = 0;
  std::uint32_t raw_width = 0;
  std::uint32_t raw_height = 0;
};

// A point in display coordinates: pixels, origin at the top-left corner of
// the desktop, y growing downwards.
struct DisplayPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct MonitorRegistryOptions {
  std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
  std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
  // Runs the background refresh and the preheat; none: a thread the
  // registry owns and joins when it goes. Tests run them where they like.
  std::function<void(std::function<void()>)> background;
};

class MonitorRegistry {
 public:
  using Options = MonitorRegistryOptions;

  static constexpr std::chrono::seconds kListFor{2};
  static constexpr std::chrono::seconds kHeightFor{2};
  static constexpr std::chrono::seconds kRefreshAfter{60};
  static constexpr std::chrono::milliseconds kNoHitWarnEvery{5000};

  MonitorRegistry(std::shared_ptr<pixgrab::Screens> screens, std::shared_ptr<ScreenCapturePermission> permission,
                  Options options = {});
  // Waits for a background refresh or preheat still running.
  ~MonitorRegistry();
  MonitorRegistry(const MonitorRegistry&) = delete;
  MonitorRegistry& operator=(const MonitorRegistry&) = delete;

  // The monitors, never an empty list: the calling thread's list while it
  // is under 2 s old, else a fresh one (and a background refresh when none
  // ran for 60 s); a thread whose fresh list fails gets its older list,
  // whatever its age. Errors: "Failed to get monitors: " + the port's
  // text, "No monitors found".
  std::expected<std::vector<pixgrab::Monitor>, std::string> get_monitors_cached();
  // Lists the monitors now and keeps them for the calling thread.
  std::expected<std::vector<pixgrab::Monitor>, std::string> refresh_monitor_cache();
  // Lists the monitors once in the background when capture is possible,
  // so the first capture does not wait for it; returns at once.
  void preheat_monitor_cache();

  // The monitor at the desktop's origin, else the first one.
  std::expected<pixgrab::Monitor, std::string> get_primary_monitor();
  // The monitor containing the point (display coordinates), else the
  // primary one with a warning at most every 5 s.
  std::expected<pixgrab::Monitor, std::string> get_monitor_at_point(std::int32_t x, std::int32_t y);
  // The monitor at the point when there is one, else the primary one,
  // else the first one.
  std::expected<pixgrab::Monitor, std::string> get_monitor_or_primary(std::optional<DisplayPoint> point);
  // The first monitor whose left and top edges are at or before the point
  // and whose right and bottom edges are after it.
  static std::optional<pixgrab::Monitor> find_monitor_containing(const std::vector<pixgrab::Monitor>& monitors,
                                                                 std::int32_t x, std::int32_t y);
  // The primary monitor's height (else the one at the origin's, else the
  // first one's), kept 2 s for the calling thread.
  std::expected<std::int32_t, std::string> get_main_display_height();
  static MonitorLogicalInfo get_monitor_logical_info(const pixgrab::Monitor& monitor);
  bool check_screen_capture_permission();

  // A whole monitor's image. Error: "Failed to capture monitor: " + text.
  std::expected<pixgrab::Image, std::string> capture_monitor(const pixgrab::Monitor& monitor);
  // A rectangle of a monitor, in points relative to its top-left corner:
  // the port's region capture for the monitor at the origin, else (and
  // after that failed once in this capture session) the whole monitor
  // cropped.
  std::expected<pixgrab::Image, std::string> capture_monitor_region(const pixgrab::Monitor& monitor,
                                                                    std::uint32_t x, std::uint32_t y,
                                                                    std::uint32_t width, std::uint32_t height);
  // A capture session ended: region captures are tried again, and their
  // first fall-back is logged again.
  void reset_region_failures();
  // The monitor of a remembered id, else the one containing the point.
  std::expected<pixgrab::Monitor, std::string> capture_monitor_by_id(std::optional<std::uint32_t> id,
                                                                     std::int32_t x, std::int32_t y);

  pixgrab::Screens& screens() const { return *screens_; }

 private:
  struct State;
  std::shared_ptr<pixgrab::Screens> screens_;
  std::shared_ptr<ScreenCapturePermission> permission_;
  const std::unique_ptr<State> state_;
};

// A scale factor the crop can divide and multiply by: the monitor's own
// when it is a finite positive number and the monitor has a width, else 1.
double usable_scale(const pixgrab::Monitor& monitor);

}  // namespace tavrel_lib::capture::scap_wrapper
