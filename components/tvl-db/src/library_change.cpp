// What every change of the library shares: the clock of its time stamps and
// its ending (flush, then the trigger rebuild).

#include "database_state.h"
#include "database_steps.h"

namespace tvl_db {

tvl_models::TimePoint now(const Database& db) {
  if (const auto& clock = detail_state(db).clock) return clock();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string timestamp(const Database& db) {
  return tvl_models::format_rfc3339(now(db));
}

std::int64_t now_ms(const Database& db) {
  const auto since = now(db).time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

DbResult<void> finish_change(Database& db, bool rebuild_triggers) {
  if (auto flushed = db.flush(); !flushed) return flushed;
  if (rebuild_triggers) {
    if (auto rebuilt = db.reset_triggers(); !rebuilt) return std::unexpected(rebuilt.error());
  }
  return {};
}

}  // namespace tvl_db
