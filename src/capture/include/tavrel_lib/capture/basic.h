#pragma once

// The monitor a capture is about, and the pointer as the capture overlay's
// page reads it. Safe from any thread; quick (one pointer read, and the
// registry's lists).

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pixgrab/screens.h"
#include "tavrel_lib/capture/monitor_registry.h"

namespace tavrel_lib::capture::basic {

// A coordinate in whole points: cut toward zero, clamped to 32 bits, no
// number as 0.
std::int32_t to_int32(double v);

// The pointer in whole pixels of the desktop (fractions cut toward zero,
// values beyond 32 bits clamped, no number as 0); none when it cannot be
// read.
std::optional<scap_wrapper::DisplayPoint> read_pointer(pixgrab::Screens& screens);

// The monitor under the pointer, else the primary one, else the first;
// the registry's error when there is no monitor.
std::expected<pixgrab::Monitor, std::string> resolve_target_monitor(scap_wrapper::MonitorRegistry& registry);

// The pointer with its origin at the bottom-left corner of the main
// display, y growing upwards: [x, main height - y]. None without a pointer
// or a monitor.
std::optional<std::array<double, 2>> get_cursor_position_for_capture(scap_wrapper::MonitorRegistry& registry);

}  // namespace tavrel_lib::capture::basic
