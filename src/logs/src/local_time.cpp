#include "local_time.h"

#include <fmt/format.h>

#include <ctime>

namespace tavrel_lib::logs {

std::string local_time(const char* format, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &tm));
}

std::string local_time_millis(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(when);
  const auto millis = duration_cast<milliseconds>(when - whole).count();
  return fmt::format("{}.{:03}", local_time("%Y-%m-%d %H:%M:%S", time_point_cast<system_clock::duration>(whole)),
                     millis);
}

}  // namespace tavrel_lib::logs
