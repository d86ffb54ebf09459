#pragma once

// Time stamps of the records: RFC 3339 text in UTC. Library records (snippets,
// file versions) end in the offset "+00:00", clipboard entries in "Z"; both
// carry a fraction of the second only when it is not zero, with the fewest of
// 3, 6 or 9 digits that hold it exactly.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tvl_models {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class UtcSuffix { kOffset, kZ };

std::string format_rfc3339(TimePoint time, UtcSuffix suffix = UtcSuffix::kOffset);

// The current time in the form of the library records.
std::string now_rfc3339(UtcSuffix suffix = UtcSuffix::kOffset);

// Parses any RFC 3339 date-time ("T" or "t" or a space between date and time,
// any number of fraction digits, "Z", "z" or a numeric offset); none when the
// text is not one.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

}  // namespace tvl_models
