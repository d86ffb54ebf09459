#pragma once

// The state the start-up sequence opens and registers in the shell, and the
// commands read.

#include <atomic>
#include <memory>

#include "tavrel_lib/sync/auto_sync.h"
#include "tavrel_lib/sync/local_backup.h"

namespace tvl_db {
class Database;
}

namespace tavrel_lib::commands {

// The shared handle to the opened database; managed by the shell under the
// type `tvl_db::Database`, so `app.state<tvl_db::Database>()` yields it.
// A body that calls it includes tvl_db/database.h itself.
using DbState = std::shared_ptr<tvl_db::Database>;

// The flags of a background task and its status commands: the
// auto-sync's and the local back-up's, which their tasks keep.
using AutoSyncStatus = sync::auto_sync::AutoSyncStatus;
using LocalBackupStatus = sync::local_backup::LocalBackupStatus;

}  // namespace tavrel_lib::commands
