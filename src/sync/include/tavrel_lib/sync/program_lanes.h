#pragma once

// The program's sync lanes (`tvl_sync::Lanes`) over its managed state, as
// the pages and the tray run them: the gist lane over the application's
// runtime and the sync core's plug-in hook (once that has started), the
// WebDAV lane with its safety back-ups and each run's entry in the sync
// history, and the cloud lane once the cloud service has made its rounds.
// Made for each run, so that a lane whose owner starts later is there from
// then on; cheap to make.

#include <memory>

#include "tvl_sync/gist_lane.h"
#include "tvl_sync/lane.h"
#include "tvl_sync/webdav_sync.h"

namespace shell {
class App;
}
namespace tvl_sync {
class SyncLock;
}

namespace tavrel_lib::sync {

class CloudRounds;

// The gist engine's options: the application's runtime for the hosts'
// requests, the sync core's plug-in hook once that has started.
tvl_sync::GistSyncOptions gist_options(shell::App& app);

// `lock` is the program's one sync lock; `gist_tags` as the gist lane's.
tvl_sync::Lanes program_lanes(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock,
                              tvl_sync::WebDavSyncOptions webdav,
                              tvl_sync::GistTags gist_tags = tvl_sync::GistTags::Every);

// The cloud lane over the program's cloud rounds: each run one round in its
// direction (`CloudRounds::run_cloud_sync`, stamped and announced as that
// round is); its test asks the service for the signed-in account.
std::shared_ptr<const tvl_sync::Lane> make_cloud_lane(std::shared_ptr<const CloudRounds> rounds);

}  // namespace tavrel_lib::sync
