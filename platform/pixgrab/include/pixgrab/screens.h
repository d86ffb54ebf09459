#pragma once

// The screens port: the monitors of the desktop, images of them, and the
// pointer position. Safe from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pixgrab {

struct Monitor {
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
  virtual std::expected<Point, std::string> pointer() = 0;
};

enum class Backend { Headless, X11 };

// Builds the screens back end, logging the choice; a back end not built in
// this program falls back to the headless one, with a warning.
std::unique_ptr<Screens> create_screens(Backend backend);

}  // namespace pixgrab
