#include "tavrel_lib/capture/colour_picker.h"

#include <thread>

#include <fmt/format.h>

#include "orvane_utils/log.h"
#include "tavrel_lib/capture/basic.h"

namespace tavrel_lib::capture::color_picker {
namespace {

constexpr std::string_view kPickerTarget = "tavrel_lib::capture::color_picker";

}  // namespace

std::string hex_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return fmt::format("#{:02X}{:02X}{:02X}", red, green, blue);
}

std::expected<PixelSample, std::string> sample_cursor_pixel(scap_wrapper::MonitorRegistry& registry) {
  const auto pointer = basic::read_pointer(registry.screens());
  if (!pointer) return std::unexpected(std::string("Failed to read the pointer"));
  // One pixel straight off the screen, twenty times a second, as the
  // person sees it: the overlay's frozen image where it is up. Never the
  // registry's region, which crops a whole-monitor image on a monitor away
  // from the origin and leaves the overlay out.
  const auto image = registry.screens().capture_pixel(pointer->x, pointer->y);
  if (!image || image->rgba.size() < 4) {
    return std::unexpected(fmt::format("Failed to capture pixel at ({}, {}): {}", pointer->x, pointer->y,
                                       image ? std::string("no pixel") : image.error()));
  }
  return PixelSample{hex_colour(image->rgba[0], image->rgba[1], image->rgba[2]), pointer->x, pointer->y};
}

ColourPicker::ColourPicker(ColourPickerPorts ports) : ports_(std::move(ports)) {}

std::expected<void, std::string> ColourPicker::start_color_picker() {
  if (ports_.permitted && !ports_.permitted()) {
    orvane_utils::log::info(kPickerTarget, "[ColorPicker] Requesting screen capture permission...");
    return std::unexpected(std::string(kPermissionText));
  }
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    if (active_) return {};
    active_ = true;
    generation = ++generation_;
    ++threads_;
  }
  std::thread([self = shared_from_this(), generation] { self->run(generation); }).detach();
  orvane_utils::log::info(kPickerTarget, "[Capture] Color picker started");
  return {};
}

void ColourPicker::stop_color_picker() {
  const std::lock_guard lock(mutex_);
  active_ = false;
  ++generation_;
  orvane_utils::log::info(kPickerTarget, "[Capture] Color picker stopping...");
}

std::expected<std::string, std::string> ColourPicker::get_pixel_color() {
  const auto sample = ports_.sample();
  if (!sample) return std::unexpected(sample.error());
  return fmt::format("{},{},{}", sample->hex, sample->x, sample->y);
}

int ColourPicker::samplers() const {
  const std::lock_guard lock(mutex_);
  return threads_;
}

void ColourPicker::run(std::uint64_t generation) {
  std::string last;
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (!active_ || generation_ != generation) break;
      // A failed sample is dropped; the next may work.
      if (const auto sample = ports_.sample(); sample && sample->hex != last) {
        last = sample->hex;
        ports_.emit(*sample);
      }
    }
    std::this_thread::sleep_for(ports_.interval);
  }
  orvane_utils::log::info(kPickerTarget, "[Capture] Color picker stopped");
  const std::lock_guard lock(mutex_);
  --threads_;
}

}  // namespace tavrel_lib::capture::color_picker
