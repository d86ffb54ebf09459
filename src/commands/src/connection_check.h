#pragma once

// The connection test of one lane, as both connection-test commands ask it.

#include <expected>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/connection_lanes.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::commands {

inline constexpr State<tvl_sync::SyncLock> kConnectionLock{"lock"};

// The test of the lane `id` in the set `lanes` makes over `lock`; a set
// without that lane answers as the pages' runs do for one not made yet.
inline std::expected<bool, std::string> test_lane(const ConnectionLanes& lanes, std::shared_ptr<tvl_sync::SyncLock> lock,
                                                  tvl_sync::SyncLane id, const tvl_sync::SyncStore& store) {
  const auto lane = lanes(std::move(lock)).lane(id);
  if (!lane) return std::unexpected(fmt::format("{} sync is not available yet", tvl_sync::lane_traits(id).name));
  return lane->test(store);
}

}  // namespace tavrel_lib::commands
