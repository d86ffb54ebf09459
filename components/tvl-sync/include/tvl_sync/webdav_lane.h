#pragma once

// The WebDAV lane: `WebDavSync`'s runs on the user's server behind the
// lane's shape (`lane.h`). A push is the upload, a pull the download
// (after a safety back-up; a library that the download would empty is a
// conflict, nothing changed), a full sync the smart sync against the
// baseline; the back-up is one document, so one snippet's push uploads the
// whole library and one snippet's pull is refused. Each run holds the sync
// lock for its length. Its report is the WebDAV action re-expressed
// (`to_cloud_report`) with the caller's source; its log lines give the
// action's message.

#include <memory>
#include <string_view>

#include "tvl_models/sync_results.h"
#include "tvl_sync/error.h"
#include "tvl_sync/lane.h"
#include "tvl_sync/webdav_sync.h"

namespace tvl_db {
class SyncLogs;
}

namespace tvl_sync {

class SyncLock;

// Whether each run writes its own entry in the sync history
// (`record_webdav_run`): the pages' and the tray's runs do, the background
// task writes entries of its own.
enum class WebDavHistory { Kept, Caller };

std::shared_ptr<const Lane> make_webdav_lane(std::shared_ptr<SyncLock> lock, WebDavSyncOptions options,
                                             WebDavHistory history = WebDavHistory::Kept);

// One entry of the sync history for a WebDAV run: "success", "conflict" or
// "error" with the report's message or the error's text; none while WebDAV
// is off or not set up, when nothing ran. It stamps no data-change clock,
// and a history that cannot be written is logged, never the run's failure.
void record_webdav_run(tvl_db::SyncLogs& logs, const SyncResult<tvl_models::SyncActionResult>& result);

}  // namespace tvl_sync
