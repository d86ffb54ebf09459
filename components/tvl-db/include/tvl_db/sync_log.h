#pragma once

// The sync log (sync_log.cpp), one of the concerns the `Database` handle is
// made of (tvl_db/database.h): the handle derives from it, so these
// operations are called on the handle. Every operation may be called from any
// thread.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_models/sync_log.h"

namespace tvl_db {

using tvl_models::SyncLog;
using tvl_models::SyncLogDetails;

// One entry per sync run under its id ("sync_log_" + UUID), the newest
// 100 kept. Errors: Store, Serialization.
class SyncLogs {
 public:
  // Stores an entry stamped now; the addition that passes 100 entries
  // removes the oldest and flushes.
  DbResult<SyncLog> add_sync_log(std::string_view action, std::string_view status,
                                 std::string_view message,
                                 const std::optional<SyncLogDetails>& details);
  // Newest first (of the first 200 keys); values that do not read skipped.
  DbResult<std::vector<SyncLog>> get_sync_logs() const;
  DbResult<std::vector<SyncLog>> get_recent_sync_logs(std::size_t limit) const;
  // Removes every entry; flushed.
  DbResult<void> clear_sync_logs();

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  SyncLogs() = default;
  ~SyncLogs() = default;
  SyncLogs(const SyncLogs&) = delete;
  SyncLogs& operator=(const SyncLogs&) = delete;
};

}  // namespace tvl_db
