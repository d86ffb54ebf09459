#pragma once

#include <chrono>
#include <string>

namespace tavrel_lib::logs {

// `when` in the local time zone, through strftime's `format`.
std::string local_time(const char* format, std::chrono::system_clock::time_point when);

// `when` as local "%Y-%m-%d %H:%M:%S.mmm", the milliseconds cut off, never
// rounded: the stamp of the crash log's blocks.
std::string local_time_millis(std::chrono::system_clock::time_point when);

}  // namespace tavrel_lib::logs
