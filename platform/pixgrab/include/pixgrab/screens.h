#pragma once

// The screens port: the monitors of the desktop, images of them and of
// windows, and the pointer position. Safe from any thread. Errors are the
// texts the user is shown.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pixgrab {

struct Monitor {
  // Stable while the monitor exists (on X11 the atom naming the RandR
  // monitor), so a remembered id finds the same monitor again.
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;  // position in the virtual desktop, in pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool is_primary = false;
};

// Pixels in RGBA order, row by row, no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The pointer's picture as the screen draws it: RGBA with straight
// (not premultiplied) alpha, and the hot spot, the pixel that points.
struct CursorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t hot_x = 0;
  std::int32_t hot_y = 0;
  std::vector<std::uint8_t> rgba;
};

struct Point {
  double x = 0;
  double y = 0;
};

class Screens {
 public:
  virtual ~Screens() = default;
  virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  // An image of the whole monitor; an error names an unknown monitor.
  virtual std::expected<Image, std::string> capture_monitor(std::uint32_t id) = 0;
  // An image of a rectangle of the monitor, relative to its top-left
  // corner. A rectangle reaching past the monitor fails with
  // region_error_text; nothing is captured then.
  virtual std::expected<Image, std::string> capture_region(std::uint32_t monitor_id, std::uint32_t x,
                                                           std::uint32_t y, std::uint32_t width,
                                                           std::uint32_t height) = 0;
  // An image of a window's own area, without the window manager's frame.
  // `window_id` is the client window as the window list names it (on X11
  // the id of _NET_CLIENT_LIST); "Window not found" when there is none.
  virtual std::expected<Image, std::string> capture_window(std::uint64_t window_id) = 0;
  // One pixel of the desktop at (x, y), in the monitors' space, as the
  // screen shows it: every window there counts, protected ones too (the
  // colour a person sees at that point). An error outside every monitor.
  // By default the monitor's 1x1 region.
  virtual std::expected<Image, std::string> capture_pixel(std::int32_t x, std::int32_t y);
  virtual std::expected<Point, std::string> pointer() = 0;
  // The pointer's current picture. By default none: "No cursor image".
  virtual std::expected<CursorImage, std::string> cursor_image();
  // While `on`, the top-level window `window_id` (on X11 its id, as the
  // shell names it) is left out of every image: monitor and region images
  // show what lies beneath it, and its own image is not found. Kept from
  // the first call on, so that what the window covers can still be read.
  virtual void set_content_protected(std::uint64_t window_id, bool on) = 0;
};

// Whether the rectangle lies inside the monitor: its right and bottom
// edges may touch the monitor's, not pass them.
bool region_inside(const Monitor& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height);
// "Invalid capture region: Region (x, y, width, height) is outside monitor
// bounds (monitor x, y, width, height)".
std::string region_error_text(const Monitor& monitor, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height);

inline constexpr std::string_view kWindowNotFound = "Window not found";

enum class Backend { Headless, X11 };

// Builds the screens back end, logging the choice; a back end not built in
// this program falls back to the headless one, with a warning.
std::unique_ptr<Screens> create_screens(Backend backend);

}  // namespace pixgrab
