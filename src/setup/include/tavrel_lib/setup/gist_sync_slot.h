#pragma once

// The tray's gist runs: a push, a pull or a full sync of the library on the
// code host the settings name, over the application's store, its one sync
// lock (held for the whole run, so it waits for any other run) and the sync
// core's plug-in hook when the sync core has started. Blocks its thread for
// the run's requests: the tray calls it from a worker. The error is the
// run's own text.

#include <expected>
#include <string>

#include "tavrel_lib/tray/tray_slots.h"
#include "tvl_models/sync_results.h"

namespace shell {
class App;
}

namespace tavrel_lib::setup {

std::expected<tvl_models::CloudSyncReport, std::string> run_gist_sync(
    shell::App& app, tray::Db db, tray::SyncDirection direction);

}  // namespace tavrel_lib::setup
