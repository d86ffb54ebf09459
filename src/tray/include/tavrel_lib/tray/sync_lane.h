#pragma once

// Which sync back end the settings make active, and whether it offers an
// upload. Pure functions of the record; safe from any thread.

#include <optional>

#include "tavrel_lib/tray/tray_texts.h"

namespace tvl_models {
struct Config;
}

namespace tavrel_lib::backend {

// In this order: a "github", "gitee" or "gitlab" account whose token is set
// (even empty) gives the gist lane; else an enabled WebDAV back-up with its
// address, user name and password all set (empty counts) the WebDAV lane;
// else a non-empty cloud token the cloud lane; else none.
std::optional<SyncLane> select_sync_lane(const tvl_models::Config& config);

// False without a lane; true on the gist and WebDAV lanes; on the cloud
// lane only while personal cloud sync is active.
bool sync_lane_shows_push(const tvl_models::Config& config);

}  // namespace tavrel_lib::backend
