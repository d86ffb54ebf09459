#pragma once

// The store as the commands' bodies take it from the application's state:
// one name for every file of the commands, which the unity build may put in
// one translation unit. A file whose bodies take the whole handle (`kDb`)
// includes tvl_db/database.h; one that reads a single concern takes that
// instead (store_concern.h); the sync commands take sync's view of the
// store (`kSyncStore`, tvl_sync/sync_store.h), which start-up manages
// beside the handle and which shares its ownership, so a run on a worker
// keeps the store open.

#include <memory>

#include "tavrel_lib/commands/bind.h"

namespace tvl_db {
class Database;
}
namespace tvl_sync {
class SyncStore;
}

namespace tavrel_lib::commands {

inline constexpr State<tvl_db::Database> kDb{"db"};
inline constexpr State<tvl_sync::SyncStore> kSyncStore{"db"};

using SyncStoreState = std::shared_ptr<tvl_sync::SyncStore>;

}  // namespace tavrel_lib::commands
