#pragma once

// A window, or an element inside one, as the capture's window list answers
// the front end (`get_windows`), in snake_case. Only written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct WindowInfo {
  std::uint32_t id = 0;                         // "id": the window's, or the element's number
  std::string title;                            // "title"
  std::string app_name;                         // "app_name"
  std::optional<std::uint32_t> focus_window_id;  // "focus_window_id": its top-level window; left out when none
  std::optional<std::string> focus_app_name;     // "focus_app_name": that window's program; left out when none
  std::int32_t x = 0;                           // "x": from the left edge of the monitor listed
  std::int32_t y = 0;                           // "y": from its top edge
  std::int32_t z = 0;                           // "z": larger is nearer the front
  std::uint32_t width = 0;                      // "width"
  std::uint32_t height = 0;                     // "height"
  bool is_minimized = false;                    // "is_minimized"
  std::vector<WindowInfo> children;             // "children": left out when empty

  bool operator==(const WindowInfo&) const = default;
};

void write_json(json::Writer& w, const WindowInfo& value);
std::string describe_json(json::TypeScript& ts, const WindowInfo*);

}  // namespace tvl_models
