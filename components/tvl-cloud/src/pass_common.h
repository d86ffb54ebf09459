#pragma once

// What the passes of a sync run share inside this library: the target of
// their log lines, and the time stamp and failure entry of their reports.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tvl_cloud/personal_apply.h"

namespace tvl_cloud::personal::detail {

inline constexpr std::string_view kTarget = "tvl_sync::tvlcloud_personal";

inline std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One item that failed without ending its pass.
inline void fail(PullReport& report, const std::string& key, std::string text) {
  ++report.stats.failed;
  report.failures.push_back({key, std::move(text)});
}

}  // namespace tvl_cloud::personal::detail
