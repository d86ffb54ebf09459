#pragma once

// Which sync back end the settings make active, and whether it offers the
// push and pull actions. Pure functions of the record, recomputed at every
// call so a change of settings counts at once; safe from any thread.

namespace tvl_models {
struct Config;
}

namespace tvl_sync {

enum class SyncLane {
  Gist,    // a code host: one gist (or GitLab snippet) per snippet
  WebDav,  // the back-up document on the user's WebDAV server
  Cloud,   // the product's cloud service
  None,    // nothing configured
};

namespace backend {

// The first that holds: an `accountType` of exactly "github", "gitee" or
// "gitlab" whose token is set, even empty (`gitlabUrl` is not looked at),
// gives Gist; WebDAV switched on with its address, user name and password
// all set (empty counts) gives WebDav; a cloud token that is set and not
// empty gives Cloud; else None.
SyncLane select_sync_lane(const tvl_models::Config& config);

// Whether the push and pull actions are offered: on the gist and WebDAV
// lanes always, on the cloud lane only while personal cloud sync is
// switched on and confirmed, never without a lane.
bool sync_lane_shows_push(const tvl_models::Config& config);
// The same rule, for the actions on one snippet.
bool sync_lane_shows_snippet(const tvl_models::Config& config);

}  // namespace backend
}  // namespace tvl_sync
