#pragma once

// The sync commands of the Home bar and the settings page:
// - on the lane the settings select: `sync_push`, `sync_pull`, `sync_full`,
//   `sync_pull_snippet`, `sync_push_snippet` (the snippet's `snippetKey`);
// - on the gist lane whatever they select: `cloud_push`, `cloud_sync`,
//   `cloud_pull`, `cloud_push_snippet`, `cloud_pull_snippet`;
// - the product's cloud: `cloud_sync_now` (`opportunistic`, optional: a
//   forced round "tvlcloud-manual" unless true, then a guarded one
//   "tvlcloud-settings") and `set_cloud_personal_sync` (`enabled`,
//   `confirmed`: switching on needs the user's confirmation that snippet
//   text reaches the service as plain text).
// Each answers a `CloudSyncReport` (null for the switch) or the error's
// text. The runs wait for the program's one sync lock (managed state); the
// cloud's rounds are those its service made (sync/cloud_round.h). Each
// waits on a server, so each is bound `Placement::Blocking`.

#include "tvl_sync/webdav_sync.h"

namespace tavrel_lib::commands {

class Dispatcher;

// `webdav` says where WebDAV restores keep their safety back-ups.
void bind_sync_lane_commands(Dispatcher& dispatcher, const tvl_sync::WebDavSyncOptions& webdav);

}  // namespace tavrel_lib::commands
