#pragma once

// The per-file hot keys follow every rebuild of the trigger list, whatever
// rebuilt it (a file edited, an import, a sync, a restore): the follower of
// an application hears its store's rebuilds, hands the files that carry a
// hot key to the application's main thread, and has the blocking pool
// build the new list's inline-search candidates ahead.
//
// One per application, in its managed state; it stops following at the
// application's teardown. Its operations are safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "tvl_db/subscriptions.h"

namespace shell {
class App;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::setup {

// Has the blocking pool build the lookup of the keys and the inline-search
// candidates of `app`'s installed trigger list ahead, then give back what
// reading the whole library left (`give_back_read_memory`). Without an
// engine, nothing.
void prepare_ahead(shell::App& app);

// Gives back what a read of much of the library leaves in the process
// (`tvl_db::Upkeep::release_read_memory`); a failure is logged.
void give_back_read_memory(const tvl_db::Database& db);

class TriggerFollower {
 public:
  using Refresh = std::function<void(shell::App&, std::span<const tvl_db::TriggerEntry>)>;

  // Follows the rebuilds of `db` for `app`, which manages the follower,
  // until `app`'s teardown; refreshes only once `arm` has been called. Call
  // on the thread that sets `app` up. A second call for the same
  // application changes nothing and answers the first follower.
  static std::shared_ptr<TriggerFollower> follow(shell::App& app, const tvl_db::Subscriptions& db,
                                                 Refresh refresh);
  // The application's follower; null when it has none.
  static std::shared_ptr<TriggerFollower> of(shell::App& app);

  // The application's first refresh is done: the rebuilds before it are
  // covered by that refresh, those from now on refresh again.
  void arm();

  TriggerFollower(shell::App& app, Refresh refresh);
  TriggerFollower(const TriggerFollower&) = delete;
  TriggerFollower& operator=(const TriggerFollower&) = delete;

 private:
  void rebuilt(std::span<const tvl_db::TriggerEntry> triggers);
  // Returns once no rebuild reaches the application any more.
  void stop();

  std::mutex mutex_;
  shell::App* app_;  // null once stopped; under mutex_
  const Refresh refresh_;
  bool armed_ = false;  // under mutex_
  // Last, so that it ends before the rest goes.
  tvl_db::Subscription subscription_;
};

}  // namespace tavrel_lib::setup
