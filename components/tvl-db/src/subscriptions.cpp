// The callbacks the store calls upward: after a flush, after a rebuild of
// the trigger list.

#include "tvl_db/subscriptions.h"

#include <utility>

#include "database_state.h"
#include "tvl_db/database.h"

namespace tvl_db {

Subscription Subscriptions::on_flush(std::function<void()> callback) const {
  return db_state(this).flushed.add(std::move(callback));
}

Subscription Subscriptions::on_triggers_rebuilt(
    std::function<void(std::span<const TriggerEntry>)> callback) const {
  return db_state(this).triggers_rebuilt.add(std::move(callback));
}

}  // namespace tvl_db
