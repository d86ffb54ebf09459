#include "tavrel_lib/capture/capture_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "orvane_utils/log.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/region_coords.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::capture::basic {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::capture::basic";

std::expected<CaptureResult, std::string> write_capture(const pixgrab::Image& image, std::string_view kind,
                                                        const CaptureFiles& files) {
  const auto dir = files.captures_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto since = files.now().time_since_epoch();
  const auto millis = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  const auto path = *dir / fmt::format("{}_{}.lz4", kind, millis);
  if (auto written = write_background_lz4(image.width, image.height, image.rgba, path); !written) {
    return std::unexpected(written.error());
  }
  return CaptureResult{image.width, image.height, path.string()};
}

std::expected<CaptureResult, std::string> capture_whole(scap_wrapper::MonitorRegistry& registry,
                                                        const pixgrab::Monitor& monitor, const CaptureFiles& files) {
  const auto start = std::chrono::steady_clock::now();
  orvane_utils::log::info(kTarget, "[Capture] capture_monitor_internal START");
  const auto image = registry.capture_monitor(monitor);
  if (!image) return std::unexpected(image.error());
  auto result = write_capture(*image, "capture", files);
  if (result) {
    orvane_utils::log::info(kTarget, "[Capture] capture_monitor_internal TOTAL: {:.6f}ms ({}x{})",
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                            image->width, image->height);
  }
  return result;
}

}  // namespace

namespace {

constexpr auto kCaptureResultSchema = tvl_models::json::schema<CaptureResult>(
    "CaptureResult", tvl_models::json::required("width", &CaptureResult::width),
    tvl_models::json::required("height", &CaptureResult::height),
    tvl_models::json::required("path", &CaptureResult::path));

}  // namespace

void write_json(tvl_models::json::Writer& w, const CaptureResult& result) {
  tvl_models::json::write_record(w, result, kCaptureResultSchema);
}

std::string describe_json(tvl_models::json::TypeScript& ts, const CaptureResult*) {
  return tvl_models::json::describe_record(ts, kCaptureResultSchema);
}

std::string to_json_text(const CaptureResult& result) { return tvl_models::json::write_text(result); }

std::expected<CaptureResult, std::string> capture_monitor(scap_wrapper::MonitorRegistry& registry, std::uint32_t id,
                                                          const CaptureFiles& files) {
  const auto monitors = registry.get_monitors_cached();
  if (!monitors) return std::unexpected(monitors.error());
  const auto found = std::find_if(monitors->begin(), monitors->end(), [&](const auto& m) { return m.id == id; });
  if (found == monitors->end()) return std::unexpected(fmt::format("Monitor not found: {}", id));
  return capture_whole(registry, *found, files);
}

std::expected<CaptureResult, std::string> capture_fullscreen(scap_wrapper::MonitorRegistry& registry,
                                                             const CaptureFiles& files) {
  const auto monitor = resolve_target_monitor(registry);
  if (!monitor) return std::unexpected(monitor.error());
  return capture_whole(registry, *monitor, files);
}

std::expected<CaptureResult, std::string> capture_region(scap_wrapper::MonitorRegistry& registry,
                                                         const tvl_models::Region& region, const CaptureFiles& files) {
  orvane_utils::log::info(kTarget, "[Capture] capture_region: {}", tvl_models::debug_text(region));
  const auto monitor = registry.get_monitor_at_point(region.x, region.y);
  if (!monitor) return std::unexpected(monitor.error());
  const auto image = registry.capture_monitor(*monitor);
  if (!image) return std::unexpected(image.error());
  // The region is in points; the image in the monitor's pixels.
  const auto logical = scap_wrapper::MonitorRegistry::get_monitor_logical_info(*monitor);
  const double scale = scap_wrapper::usable_scale(*monitor);
  const auto to_pixels = [](double v) { return static_cast<std::int64_t>(std::llround(v)); };
  const std::int64_t w = image->width;
  const std::int64_t h = image->height;
  const std::int64_t left = std::clamp<std::int64_t>(to_pixels((region.x - logical.x) * scale), 0, w);
  const std::int64_t top = std::clamp<std::int64_t>(to_pixels((region.y - logical.y) * scale), 0, h);
  const std::int64_t width = std::min<std::int64_t>(to_pixels(region.width * scale), w - left);
  const std::int64_t height = std::min<std::int64_t>(to_pixels(region.height * scale), h - top);
  if (width <= 0 || height <= 0 || image->rgba.size() < static_cast<std::size_t>(w * h * 4)) {
    return std::unexpected(pixgrab::region_error_text(*monitor, static_cast<std::uint32_t>(std::max(0, region.x)),
                                                      static_cast<std::uint32_t>(std::max(0, region.y)), region.width,
                                                      region.height));
  }
  pixgrab::Image crop{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                      std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
  copy_crop_rows_parallel(image->rgba, static_cast<std::size_t>(w) * 4, static_cast<std::size_t>(left),
                          static_cast<std::size_t>(top), static_cast<std::size_t>(width) * 4, crop.rgba);
  return write_capture(crop, "region", files);
}

std::expected<CaptureResult, std::string> capture_window(scap_wrapper::MonitorRegistry& registry,
                                                         std::uint64_t window_id, const CaptureFiles& files) {
  const auto dir = files.captures_dir();
  if (!dir) return std::unexpected(dir.error());
  auto image = registry.screens().capture_window(window_id);
  if (!image) {
    if (image.error().starts_with(pixgrab::kWindowNotFound)) {
      return std::unexpected(fmt::format("Window not found: {}", window_id));
    }
    return std::unexpected("Failed to capture window: " + image.error());
  }
  orvane_utils::log::debug("tavrel_lib::scap_wrapper", "[pixgrab] Capturing window id={}", window_id);
  return write_capture(*image, "window", files);
}

}  // namespace tavrel_lib::capture::basic
