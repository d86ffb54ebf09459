#pragma once

// The gist lane: `GistSync`'s runs on the code host the settings name,
// behind the lane's shape (`lane.h`). Its full sync pushes, then pulls; a
// snippet pulled alone is taken only when its gist is newer or nothing is
// pending here. Its test is the account check: the host's user for the
// settings' token.

#include <memory>

#include "tvl_sync/gist_sync.h"
#include "tvl_sync/lane.h"

namespace tvl_sync {

class SyncLock;

// Which runs tag their report with the caller's source: all of them, or
// only the full sync (the pages' gist pushes and pulls have always
// answered untagged). An empty source tags nothing.
enum class GistTags { Every, FullOnly };

// `lock` is the program's one sync lock, held by each run for its length.
std::shared_ptr<const Lane> make_gist_lane(std::shared_ptr<SyncLock> lock, GistSyncOptions options,
                                           GistTags tags = GistTags::Every);

}  // namespace tvl_sync
