#pragma once

// The WebDAV back-up as the pages and the tray run it. A run that writes
// the library (a sync, an upload, a download, a conflict settled) holds the
// one sync lock for its whole length, taken inside its busy bracket, so a
// second run waits for the first instead of interleaving its writes; the
// pages still see both runs start at once. Commands open their bracket
// with the source "manual" and announce a success with
// "auto-sync-completed" ("clipboard:history-restored" first when the
// library was replaced); a failure or a conflict is only the answer. Every
// such run that got under way leaves one entry in the sync history
// (`tvl_sync::record_webdav_run`), as the WebDAV lane's runs of the pages'
// lane commands and the tray do.
//
// Every operation blocks its thread on the server: call them from runtime
// workers, never the main loop. Safe from several threads at once.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tvl_models/sync_log.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/error.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/webdav_sync.h"

namespace shell {
class App;
}

namespace tavrel_lib::sync {

using Store = tvl_sync::SyncStore;
using ActionResult = tvl_sync::SyncResult<tvl_models::SyncActionResult>;

// "KeepLocal", "KeepRemote", "Merge": how the log lines name the choice.
std::string_view debug_text(tvl_models::ConflictResolution resolution);

class WebDavRuns {
 public:
  // `lock` is the program's one sync lock and outlives the runs.
  WebDavRuns(shell::App& app, tvl_sync::SyncLock& lock, tvl_sync::WebDavSyncOptions options);

  // The smart sync: an upload, a download, "none", or a conflict answered
  // with `success` false and no completion event.
  ActionResult start_sync(const Store& store) const;
  // keepLocal uploads, keepRemote downloads (after the safety back-up),
  // also a remote library that is empty, which a download alone asks about;
  // merge brings the remote records in by key (merge_backup_documents),
  // uploads the result and answers "Merged remote backup (<g> groups, <s>
  // snippets, <c> clipboard items) and uploaded" with what it took. A
  // merge whose upload fails keeps the merged library.
  ActionResult resolve_conflict(const Store& store, tvl_models::ConflictResolution resolution) const;
  ActionResult upload(const Store& store) const;
  ActionResult download(const Store& store) const;

  // Neither bracket nor lock: they write nothing local.
  tvl_sync::SyncResult<void> delete_remote_backup(const Store& store) const;
  tvl_sync::SyncResult<std::optional<tvl_models::SyncMetadata>> remote_metadata(const Store& store) const;

 private:
  tvl_sync::WebDavSync service(const Store& store) const;
  // `run` inside the bracket "manual" and the lock; a success announced,
  // the history's replacement first when it downloaded or
  // `replaces_library` says so.
  ActionResult manual_run(const Store& store, const std::function<ActionResult(const tvl_sync::WebDavSync&)>& run,
                          bool replaces_library) const;

  shell::App& app_;
  tvl_sync::SyncLock& lock_;
  tvl_sync::WebDavSyncOptions options_;
};

}  // namespace tavrel_lib::sync
