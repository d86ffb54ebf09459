// The capture primitives over the registry's monitors: whole monitors,
// rectangles of them (with the crop fall-back), and the monitor a capture
// follows.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "monitor_registry_state.h"
#include "orvane_utils/log.h"

namespace tavrel_lib::capture::scap_wrapper {
namespace {

double ms_since(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - start).count();
}

// Rounded half away from zero into 0 ... 4294967295.
std::uint32_t to_pixels(double points) {
  const double r = std::round(points);
  if (!(r > 0)) return 0;
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

}  // namespace

std::expected<pixgrab::Image, std::string> MonitorRegistry::capture_monitor(const pixgrab::Monitor& monitor) {
  const auto start = state_->options.steady();
  orvane_utils::log::info(kTarget, "[pixgrab] capture_monitor START id={}", monitor.id);
  auto image = screens_->capture_monitor(monitor.id);
  if (!image) return std::unexpected("Failed to capture monitor: " + image.error());
  orvane_utils::log::info(kTarget, "[pixgrab] capture_monitor TOTAL: {:.3f}ms",
                          ms_since(start, state_->options.steady()));
  return image;
}

std::expected<pixgrab::Image, std::string> MonitorRegistry::capture_monitor_region(const pixgrab::Monitor& monitor,
                                                                                   std::uint32_t x, std::uint32_t y,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height) {
  bool failed_before = false;
  {
    std::lock_guard lock(state_->region_mutex);
    failed_before = state_->region_failed.contains(monitor.id);
  }
  std::string reason;
  if (failed_before || monitor.x != 0 || monitor.y != 0) {
    reason = "non-origin display or previous region API failure";
  } else {
    auto region = screens_->capture_region(monitor.id, x, y, width, height);
    if (region && region->width > 0 && region->height > 0) return region;
    reason = region ? "empty image" : region.error();
    std::lock_guard lock(state_->region_mutex);
    state_->region_failed.insert(monitor.id);
  }
  if (!state_->region_warned.exchange(true)) {
    orvane_utils::log::warn(kTarget,
                            "[pixgrab] capture_region failed ({}), fallback to full-monitor crop region=({}, {}, "
                            "{}x{}) monitor_id={} bounds=({}, {}, {}x{})",
                            reason, x, y, width, height, monitor.id, monitor.x, monitor.y, monitor.width,
                            monitor.height);
  }
  auto whole = capture_monitor(monitor);
  if (!whole) return whole;
  const std::uint32_t w = whole->width;
  const std::uint32_t h = whole->height;
  // The scale as the port reads it goes into the message; a monitor
  // without a width or with a scale that is no number crops at 1, never
  // at infinity.
  const double shown = monitor.scale_factor;
  const double s = std::max(usable_scale(monitor), 0.25);
  auto outside = [&] {
    return std::unexpected(
        fmt::format("Region ({}, {}, {}x{}) is outside captured image {}x{} (scale={:.2f})", x, y, width, height, w,
                    h, shown));
  };
  if (w == 0 || h == 0) return outside();
  const std::uint32_t px = to_pixels(x * s);
  if (px >= w) return outside();
  const std::uint32_t py = to_pixels(y * s);
  if (py >= h) return outside();
  const std::uint32_t crop_w = std::min(std::max(to_pixels(width * s), 1u), w - px);
  const std::uint32_t crop_h = std::min(std::max(to_pixels(height * s), 1u), h - py);
  // The port's image must hold its rows before they are copied out.
  if (whole->rgba.size() < std::size_t{w} * h * 4) {
    return std::unexpected(std::string("Failed to capture monitor: the image is shorter than its size"));
  }
  pixgrab::Image crop{crop_w, crop_h, std::vector<std::uint8_t>(std::size_t{crop_w} * crop_h * 4)};
  for (std::uint32_t row = 0; row < crop_h; ++row) {
    const auto* from = whole->rgba.data() + ((std::size_t{py} + row) * w + px) * 4;
    std::copy_n(from, std::size_t{crop_w} * 4, crop.rgba.data() + std::size_t{row} * crop_w * 4);
  }
  return crop;
}

void MonitorRegistry::reset_region_failures() {
  {
    std::lock_guard lock(state_->region_mutex);
    state_->region_failed.clear();
  }
  state_->region_warned.store(false);
}

std::expected<pixgrab::Monitor, std::string> MonitorRegistry::capture_monitor_by_id(std::optional<std::uint32_t> id,
                                                                                    std::int32_t x, std::int32_t y) {
  const auto monitors = get_monitors_cached();
  if (!monitors) return std::unexpected(monitors.error());
  if (id) {
    for (const auto& m : *monitors) {
      if (m.id == *id) return m;
    }
    orvane_utils::log::warn(kTarget, "[pixgrab] capture monitor id={} missing, try bounds ({}, {})", *id, x, y);
  }
  if (auto hit = find_monitor_containing(*monitors, x, y)) return *hit;
  return std::unexpected(fmt::format("Capture monitor not found (id={}, bounds={},{})",
                                     id ? fmt::format("Some({})", *id) : std::string("None"), x, y));
}

}  // namespace tavrel_lib::capture::scap_wrapper
