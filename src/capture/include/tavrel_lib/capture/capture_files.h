#pragma once

// Captures straight to files, without the overlay: a monitor, the monitor
// under the pointer, a rectangle, or one window, each written in the LZ4
// form into the captures folder as "<kind>_<unix ms>.lz4". Safe from any
// thread; each call writes its own file (two in one millisecond: the
// second replaces the first).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "tavrel_lib/capture/monitor_registry.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/region.h"

namespace tavrel_lib::capture::basic {

// The image written: its size in pixels and the file's path.
struct CaptureResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string path;
  bool operator==(const CaptureResult&) const = default;
};

struct CaptureFiles {
  // The captures folder, made when missing; its error is the command's.
  std::function<std::expected<std::filesystem::path, std::string>()> captures_dir;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// {"width":…,"height":…,"path":…}
std::string to_json_text(const CaptureResult& result);
void write_json(tvl_models::json::Writer& w, const CaptureResult& result);
std::string describe_json(tvl_models::json::TypeScript& ts, const CaptureResult*);

// Error: "Monitor not found: <id>", the registry's and the writer's.
std::expected<CaptureResult, std::string> capture_monitor(scap_wrapper::MonitorRegistry& registry, std::uint32_t id,
                                                          const CaptureFiles& files);
// The monitor under the pointer, else the primary one, else the first.
std::expected<CaptureResult, std::string> capture_fullscreen(scap_wrapper::MonitorRegistry& registry,
                                                             const CaptureFiles& files);
// `region` in points of the desktop, taken to the pixels of the monitor
// under its corner with that monitor's scale. A region that keeps no
// pixel of the monitor is an error ("Invalid capture region: ..."), never
// an empty file.
std::expected<CaptureResult, std::string> capture_region(scap_wrapper::MonitorRegistry& registry,
                                                         const tvl_models::Region& region, const CaptureFiles& files);
// Error: "Window not found: <id>", "Failed to capture window: " + reason.
std::expected<CaptureResult, std::string> capture_window(scap_wrapper::MonitorRegistry& registry,
                                                         std::uint64_t window_id, const CaptureFiles& files);

}  // namespace tavrel_lib::capture::basic
