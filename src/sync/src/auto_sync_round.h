#pragma once

// One round of the auto-sync task, shared between the task and its file of
// rounds: the lane's full sync inside the busy bracket "auto" and under the
// sync lock the lane holds, its log line, its sync history entry and its
// events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tavrel_lib/sync/auto_sync.h"
#include "tvl_sync/lane.h"

namespace tavrel_lib::sync::auto_sync::detail {

inline constexpr std::string_view kTarget = "tavrel_lib::sync::auto_sync";

// The checksums (local, remote) of the WebDAV conflict last reported.
using ConflictKey = std::optional<std::pair<std::string, std::string>>;

struct Round {
  shell::App& app;
  const tvl_sync::SyncStore& store;
};

// Blocks its thread for the lane's requests; `remembered` is the task's.
void run_round(const Round& round, const tvl_sync::Lane& lane, std::uint64_t elapsed, ConflictKey& remembered);

}  // namespace tavrel_lib::sync::auto_sync::detail
