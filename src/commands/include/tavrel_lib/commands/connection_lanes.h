#pragma once

// The lanes the settings page's connection tests ask: `test_webdav_connection`
// asks the WebDAV lane's `test`, `test_cloud_connection` the gist lane's,
// whichever lane the settings choose for syncing. The set is made for each
// call over the program's one sync lock (managed state).

#include <functional>
#include <memory>

#include "tvl_sync/lane.h"

namespace tvl_sync {
class SyncLock;
}

namespace tavrel_lib::commands {

using ConnectionLanes = std::function<tvl_sync::Lanes(std::shared_ptr<tvl_sync::SyncLock>)>;

}  // namespace tavrel_lib::commands
