#pragma once

#include <chrono>
#include <ctime>

namespace tavrel_lib::stats {

// `t` as calendar fields of the process's time zone.
inline std::tm local_tm(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

}  // namespace tavrel_lib::stats
