#pragma once

// The colour under the pointer: one sample on demand, or, while the
// picker runs, one every 50 ms, each new colour announced to every page as
// "color-picked" ({hex, x, y}). Runs and stops by generation, so a stop and
// a start at once leave a single sampler: the one of the last start. One
// object for the program, made by the capture service and managed on the
// application. Safe from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tavrel_lib/capture/monitor_registry.h"

namespace tavrel_lib::capture::color_picker {

inline constexpr std::chrono::milliseconds kSampleEvery{50};
inline constexpr std::string_view kPermissionText =
    "Screen capture permission required. Please grant in System Settings > Privacy & Security > Screen Recording.";

struct PixelSample {
  std::string hex;  // "#RRGGBB"
  std::int32_t x = 0;  // the pointer, in points of the desktop
  std::int32_t y = 0;

  bool operator==(const PixelSample&) const = default;
};

// "#" and the three channels as upper-case hexadecimal digits.
std::string hex_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// The pixel under the pointer as the screen shows it, every window
// included. Errors: "Failed to read the pointer", "Failed to capture pixel
// at (<x>, <y>): " + the capture's text.
std::expected<PixelSample, std::string> sample_cursor_pixel(scap_wrapper::MonitorRegistry& registry);

struct ColourPickerPorts {
  std::function<bool()> permitted;
  std::function<std::expected<PixelSample, std::string>()> sample;
  // Sends "color-picked" with the sample to every page.
  std::function<void(const PixelSample&)> emit;
  std::chrono::milliseconds interval = kSampleEvery;
};

class ColourPicker : public std::enable_shared_from_this<ColourPicker> {
 public:
  explicit ColourPicker(ColourPickerPorts ports);
  ColourPicker(const ColourPicker&) = delete;
  ColourPicker& operator=(const ColourPicker&) = delete;

  // Starts sampling unless it runs. Error: `kPermissionText`.
  std::expected<void, std::string> start_color_picker();
  // Sampling ends at once: the sampler takes no further sample.
  void stop_color_picker();
  // One sample as "#RRGGBB,x,y"; the sample's error text.
  std::expected<std::string, std::string> get_pixel_color();
  // Sampling threads not yet ended (tests).
  int samplers() const;

 private:
  void run(std::uint64_t generation);

  const ColourPickerPorts ports_;
  // Held over each sample and emission: a sampler whose generation is no
  // longer the current one never samples again.
  mutable std::mutex mutex_;
  bool active_ = false;
  std::uint64_t generation_ = 0;
  int threads_ = 0;
};

}  // namespace tavrel_lib::capture::color_picker
