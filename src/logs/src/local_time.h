#pragma once

#include <chrono>
#include <string>

namespace logs {

// `when` in the local time zone, through strftime's `format`.
std::string local_time(const char* format, std::chrono::system_clock::time_point when);

}  // namespace logs
