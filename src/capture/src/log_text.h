#pragma once

// How the capture's log lines write durations and optional values.

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace tavrel_lib::capture::log_text {

// The time since `since`, as "12.345ms".
inline std::string elapsed(std::chrono::steady_clock::time_point since) {
  return fmt::format("{:.3f}ms", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
}

// "Some(<value>)", or "None".
template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace tavrel_lib::capture::log_text
