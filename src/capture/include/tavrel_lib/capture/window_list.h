#pragma once

// The windows the capture overlay offers as ready-made selections
// (`get_windows`): those on the overlay's monitor, in points from its
// top-left corner, each optionally with the elements inside it that are
// large enough to aim at. A window whose geometry has not changed keeps
// offering the elements seen in earlier lists, up to 60, even when a later
// query reports fewer or none. One object for the program, made where the
// commands are bound; safe from any thread, and calls may run side by side
// (the remembered elements are locked one window at a time).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/capture/window_query.h"
#include "tvl_models/window_info.h"

namespace tavrel_lib::capture::basic {

// A monitor in points of the desktop.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const MonitorRect&) const = default;
};

// The monitor of the capture in progress (or the last one); without one,
// the primary monitor. "No monitor found" when there is none.
std::expected<MonitorRect, std::string> window_list_monitor(const std::optional<session::CaptureSession>& session,
                                                           scap_wrapper::MonitorRegistry& registry);

struct WindowListPorts {
  // The monitor the capture is about, else the primary one; "No monitor
  // found" when there is neither.
  std::function<std::expected<MonitorRect, std::string>()> target_monitor;
  // One window query ("Failed to query windows: …" when it fails).
  std::function<std::expected<std::vector<WindowNode>, std::string>(const WindowQueryOptions&)> query;
  // Milliseconds since the Unix epoch (0 before it); none: the system clock.
  std::function<std::uint64_t()> now_ms;
  // The pause before the query is asked again after a window closed under
  // it; none: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> pause;
};

// The query the list asks: up to 300 windows, at least 8 × 8 points with
// elements, else 30 × 30, and the elements only when asked for.
WindowQueryOptions window_list_query(bool include_children);

// `node` as the overlay sees it, relative to `monitor`, with `top_id` and
// `top_app` as the window it belongs to; none when it is excluded,
// minimised or off the monitor. Elements are converted alike, left-out
// ones dropped, when `include_children` is set.
std::optional<tvl_models::WindowInfo> window_info_from_window(const WindowNode& node, const MonitorRect& monitor,
                                                             bool include_children, std::uint32_t top_id,
                                                             const std::string& top_app);

// app_name:title:x:y:width:height, which the remembered elements are kept
// under.
std::string window_cache_key(const tvl_models::WindowInfo& window);

class WindowList {
 public:
  static constexpr std::size_t kRememberedChildren = 60;
  static constexpr std::chrono::milliseconds kRaceRetryAfter{100};

  explicit WindowList(WindowListPorts ports);
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;

  // The list, in the query's order. A query that fails because a window
  // closed under it is asked once more after 100 ms; failing again, the
  // list is empty. Other failures are the query's text. Blocks for the
  // length of the queries.
  std::expected<std::vector<tvl_models::WindowInfo>, std::string> get_windows_internal(std::uint32_t min_width,
                                                                                       std::uint32_t min_height,
                                                                                       bool include_children);

  // How many windows have elements remembered (for tests).
  std::size_t remembered_windows() const;

 private:
  struct StableChildrenEntry {
    std::string geometry;
    std::map<std::string, tvl_models::WindowInfo> children;
    std::map<std::string, std::uint64_t> last_seen;
  };

  std::expected<std::vector<WindowNode>, std::string> query(bool include_children);
  std::vector<tvl_models::WindowInfo> stable_children(const tvl_models::WindowInfo& window,
                                                      std::vector<tvl_models::WindowInfo> found, bool unique);
  std::uint64_t now_ms() const;

  WindowListPorts ports_;
  mutable std::mutex cache_mutex_;
  std::map<std::string, StableChildrenEntry> cache_;
};

// The elements of `window` (already converted) that are offered: each
// flattened depth first, at least `min_width` × `min_height` (1 at least)
// before and after it is clipped to the window, at least 60 % inside it,
// covering less than 95 % of it, and each clipped rectangle once.
std::vector<tvl_models::WindowInfo> filter_children(const tvl_models::WindowInfo& window, std::uint32_t min_width,
                                                    std::uint32_t min_height);

}  // namespace tavrel_lib::capture::basic
