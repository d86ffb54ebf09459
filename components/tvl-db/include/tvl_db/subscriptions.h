#pragma once

// The callbacks a store calls upward, one of the concerns the `Database`
// handle is made of (tvl_db/database.h): after each flush, and with each
// trigger list a rebuild installs. A subscriber takes this part alone and
// holds what it is given as a `Subscription` (tvl_db/subscription.h).
// Every operation may be called from any thread.

#include <functional>
#include <span>

#include "tvl_db/subscription.h"
#include "tvl_models/trigger_entry.h"

namespace tvl_db {

using TriggerEntry = tvl_models::TriggerEntry;

class Subscriptions {
 public:
  // Calls `callback` after each successful flush of this store (every
  // operation that says it is durable ends with one), on the flushing
  // thread, until the subscription ends; never after a failed one. Flushes
  // on several threads call it at the same time. A write of the settings
  // calls it under the settings lock, so it may read the settings but must
  // not change them. An empty callback gives an empty subscription.
  Subscription on_flush(std::function<void()> callback) const;
  // Calls `callback` with each list a rebuild installs, on the rebuilding
  // thread, right after the install, until the subscription ends. No other
  // list is installed meanwhile, so callbacks see the lists in the order
  // they were installed; a callback must therefore not rebuild the list
  // itself, nor wait for a thread that does. An empty callback gives an
  // empty subscription.
  Subscription on_triggers_rebuilt(std::function<void(std::span<const TriggerEntry>)> callback) const;

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  Subscriptions() = default;
  ~Subscriptions() = default;
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;
};

}  // namespace tvl_db
