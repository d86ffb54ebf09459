#pragma once

// The capture's window layer: the windows on the screen as the window
// manager lists them, front to back, a handle for each whose properties are
// read from the desktop when asked, and the richer query that adds the
// stacking order, the states and, when asked, the elements inside each
// window as its accessibility interface reports them.
//
// A window is listed while it is drawn on the screen (mapped, not
// iconified) and is none of the window server's own; coordinates and sizes
// are in root-window pixels, which are the capture's points on this
// desktop (scale 1). Nothing is cached between calls: one reading of the
// window list serves one call, so a property reads the window as it is at
// that moment, and a window closed since answers "Window not found".
// Safe from any thread; calls may run side by side.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/accessible_elements.h"
#include "desktop/desktop.h"
#include "pixgrab/screens.h"

namespace tavrel_lib::capture {

// One window, or one element inside a window.
struct WindowNode {
  std::uint32_t id = 0;  // the window's number; an element's number in its query
  std::int32_t pid = 0;
  std::string app_name;
  std::string title;  // an element's label
  std::int32_t x = 0;
  std::int32_t y = 0;
  // A window: the window list's length less its place from the front (the
  // frontmost is the largest); an element: its place among its siblings,
  // counted from the last.
  std::int32_t z = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_minimized = false;
  bool is_maximized = false;  // covers its whole monitor; never an element
  bool is_focused = false;    // a window of the program in front; an element with the focus
  std::vector<WindowNode> children;

  bool operator==(const WindowNode&) const = default;
};

// Bounds every node of a query must keep, windows included; an absent one
// tests nothing.
struct WindowSizeFilter {
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> min_height;
  std::optional<std::uint32_t> max_height;
};

struct WindowQueryOptions {
  // How many windows the caller means to show; read by nothing here.
  std::optional<std::uint64_t> max_windows;
  std::optional<WindowSizeFilter> size_filter;
  bool include_children = false;   // the elements inside each window, nested under it
  bool deep_search = false;        // walk 9 levels instead of 6, and look through elements not kept
  bool include_zero_size = false;  // also keep elements of 0 × 0 that have a label
};

// The monitors the windows lie on (the screens port's list).
using MonitorLister = std::function<std::expected<std::vector<pixgrab::Monitor>, std::string>()>;

class WindowLayer;

// A window by its number; every property is read afresh. A handle reads
// through the layer that handed it out: it must not be used once that layer
// is gone.
class Window {
 public:
  std::uint32_t id() const { return id_; }
  // Each fails with "Window not found" once the window is gone or no longer
  // on the screen.
  std::expected<std::string, std::string> title() const;
  std::expected<std::string, std::string> app_name() const;
  std::expected<std::int32_t, std::string> x() const;
  std::expected<std::int32_t, std::string> y() const;
  std::expected<std::uint32_t, std::string> width() const;
  std::expected<std::uint32_t, std::string> height() const;
  // Listed windows are on the screen, so false while it is found.
  std::expected<bool, std::string> is_minimized() const;
  // The window's own pixels, at the size the screens port draws it; fails
  // with "Window not found" once it is gone or no longer on the screen, or
  // with the port's text.
  std::expected<pixgrab::Image, std::string> capture_image(pixgrab::Screens& screens) const;

 private:
  friend class WindowLayer;
  Window(const WindowLayer& layer, std::uint32_t id) : layer_(&layer), id_(id) {}
  std::expected<desktop::WindowFrame, std::string> frame() const;

  const WindowLayer* layer_;
  std::uint32_t id_;
};

class WindowLayer {
 public:
  // `elements` may be null: then no query finds elements.
  WindowLayer(desktop::Workspace& workspace, MonitorLister monitors, desktop::AccessibleElements* elements);

  // The windows on the screen, front to back; empty when the desktop lists
  // none. Never fails.
  std::vector<Window> all() const;
  std::vector<std::uint32_t> list_window_ids() const;

  // The windows on the screen, front to back, as nodes, arranged and
  // filtered as `options` say. A window that goes away while it is read is
  // left out; only a monitor list that cannot be read fails the query.
  std::expected<std::vector<WindowNode>, std::string> query(const WindowQueryOptions& options) const;

  // The monitor a window lies on: the first in the list that holds its
  // centre or overlaps it, else the primary one; nothing without monitors.
  static std::optional<pixgrab::Monitor> display_of(const desktop::WindowFrame& frame,
                                                    const std::vector<pixgrab::Monitor>& monitors);
  // Whether the window is at least as wide and as high as its monitor.
  static bool is_maximized(const desktop::WindowFrame& frame, const std::vector<pixgrab::Monitor>& monitors);
  // Why the window list leaves `frame` out, or nothing when it is listed.
  static std::optional<std::string_view> invalid_reason(const desktop::WindowFrame& frame);

 private:
  friend class Window;
  desktop::Workspace& workspace_;
  MonitorLister monitors_;
  desktop::AccessibleElements* elements_;
};

// The query as the capture commands ask it: the layer's nodes, or its
// error after "Failed to query windows: ". Nothing is kept or logged.
std::expected<std::vector<WindowNode>, std::string> query_windows(const WindowLayer& layer,
                                                                  const WindowQueryOptions& options);

// The windows on the screen kept for two seconds, for callers that ask
// again and again (a picker following the pointer): one listing serves
// every call meanwhile, from any thread; a later listing replaces it. The
// handles read through the layer it holds, so they must not outlive it.
class WindowListCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kListFor{2};

  explicit WindowListCache(WindowLayer layer, Clock clock = std::chrono::steady_clock::now);
  WindowListCache(const WindowListCache&) = delete;
  WindowListCache& operator=(const WindowListCache&) = delete;

  std::vector<Window> get_windows_cached();
  const WindowLayer& layer() const { return layer_; }

 private:
  WindowLayer layer_;
  Clock clock_;
  std::mutex mutex_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::vector<Window>>> kept_;
};

// The system windows, and this program's own capture windows, that no
// window list shows: the application name compared in lower case, the title
// exactly.
bool is_excluded_window(std::string_view app_name, std::string_view title);

}  // namespace tavrel_lib::capture
