#include "tavrel_lib/capture/basic.h"

#include <array>
#include <cmath>
#include <limits>

namespace tavrel_lib::capture::basic {

std::int32_t to_int32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (v <= kMin) return std::numeric_limits<std::int32_t>::min();
  if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(v));
}

std::optional<scap_wrapper::DisplayPoint> read_pointer(pixgrab::Screens& screens) {
  const auto p = screens.pointer();
  if (!p) return std::nullopt;
  return scap_wrapper::DisplayPoint{to_int32(p->x), to_int32(p->y)};
}

std::expected<pixgrab::Monitor, std::string> resolve_target_monitor(scap_wrapper::MonitorRegistry& registry) {
  if (const auto p = read_pointer(registry.screens())) {
    if (auto m = registry.get_monitor_at_point(p->x, p->y)) return m;
  }
  return registry.get_monitor_or_primary(std::nullopt);
}

std::optional<std::array<double, 2>> get_cursor_position_for_capture(scap_wrapper::MonitorRegistry& registry) {
  const auto p = read_pointer(registry.screens());
  if (!p) return std::nullopt;
  const auto height = registry.get_main_display_height();
  if (!height) return std::nullopt;
  return std::array<double, 2>{static_cast<double>(p->x), static_cast<double>(*height) - p->y};
}

}  // namespace tavrel_lib::capture::basic
