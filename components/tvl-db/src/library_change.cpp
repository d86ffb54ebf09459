// What every change of the library shares: the clock of its time stamps and
// its ending (flush, then the trigger rebuild).

#include "tvl_db/database.h"

namespace tvl_db {

tvl_models::TimePoint Database::now() const {
  if (clock_) return clock_();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string Database::timestamp() const { return tvl_models::format_rfc3339(now()); }

DbResult<void> Database::finish_change(bool rebuild_triggers) {
  if (auto flushed = flush(); !flushed) return flushed;
  if (rebuild_triggers) {
    if (auto rebuilt = reset_triggers(); !rebuilt) return std::unexpected(rebuilt.error());
  }
  return {};
}

}  // namespace tvl_db
