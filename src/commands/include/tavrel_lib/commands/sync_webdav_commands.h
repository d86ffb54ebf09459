#pragma once

// The WebDAV back-up commands of the settings page and the Home bar:
// `start_sync` (the smart sync), `resolve_webdav_conflict` ("keepLocal",
// "keepRemote", "merge"), `upload_backup`, `download_backup`,
// `delete_remote_backup`, `get_remote_metadata` (null when the server has
// none) and `test_webdav_connection`. Each reads the WebDAV settings
// afresh; the runs that write the library wait for the program's one sync
// lock (managed state) inside their busy bracket (sync/webdav_runs.h);
// the connection test is the WebDAV lane's (`tvl_sync::Lane::test`).
// Each waits on the server, so each is bound `Placement::Blocking`.

#include "tavrel_lib/commands/connection_lanes.h"
#include "tvl_sync/webdav_sync.h"

namespace tavrel_lib::commands {

class Dispatcher;

// `options` say where downloads keep their safety back-ups.
// `test_webdav_connection` asks the WebDAV lane over `options`.
void bind_sync_webdav_commands(Dispatcher& dispatcher, const tvl_sync::WebDavSyncOptions& options);
// The same, with the connection test asking the WebDAV lane of `lanes`.
void bind_sync_webdav_commands(Dispatcher& dispatcher, const tvl_sync::WebDavSyncOptions& options,
                               ConnectionLanes lanes);

}  // namespace tavrel_lib::commands
