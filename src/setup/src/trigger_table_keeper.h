#pragma once

// Keeps the store's trigger table current while the program runs, so that
// the next start matches abbreviations at once even after a run that edited
// the library and then ended without closing the store (killed, a crash, a
// power cut, the session ended): the table is otherwise written only at
// close, and every write of the library after it is one more record the
// next start reads again (past a few hundred, the list is built whole).
//
// It hears the store's rebuilds and, once they have stopped for a moment
// (or at the latest a while after the first one not yet kept, for a user
// who edits without pause), has the blocking pool write the installed list
// as the table. The write never holds up an edit, a key or the close: it is
// made off their threads, and the store writes only what differs from the
// table it holds. The store notes the records written after the table, so
// a run killed before its last rebuilds were kept leaves those for the
// next start to read again; keeping the table keeps that list short.
//
// Safe from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tvl_db/database.h"
#include "tvl_runtime/quiet_timer.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::setup {

class TriggerTableKeeper : public std::enable_shared_from_this<TriggerTableKeeper> {
 public:
  struct Delays {
    // After the last rebuild: edits come in bursts (a file saved as it is
    // typed, an import), and each would otherwise write the table again.
    std::chrono::steady_clock::duration quiet = std::chrono::seconds(2);
    // After the first rebuild not yet kept, however the edits go on.
    std::chrono::steady_clock::duration longest = std::chrono::seconds(20);
  };

  // Follows the rebuilds of `db`, timing its writes on `runtime`, until
  // `stop`. The store is held only while a write runs.
  static std::shared_ptr<TriggerTableKeeper> follow(tvl_runtime::Runtime& runtime,
                                                    const std::shared_ptr<tvl_db::Database>& db,
                                                    Delays delays);
  static std::shared_ptr<TriggerTableKeeper> follow(tvl_runtime::Runtime& runtime,
                                                    const std::shared_ptr<tvl_db::Database>& db) {
    return follow(runtime, db, Delays{});
  }

  // Ends the following: no write starts after it, and one running now has
  // ended when it returns (the close keeps the table itself). It does not
  // wait for a write the blocking pool has not begun, which then does
  // nothing.
  void stop();
  // How many times the table was written so far.
  std::uint64_t tables_written() const;

  TriggerTableKeeper(tvl_runtime::Runtime& runtime, const std::shared_ptr<tvl_db::Database>& db, Delays delays);
  TriggerTableKeeper(const TriggerTableKeeper&) = delete;
  TriggerTableKeeper& operator=(const TriggerTableKeeper&) = delete;

 private:
  void rebuilt();
  // The quiet period is up: starts the write, unless one still runs (false:
  // the rebuilds since it began are kept by the next one).
  bool due();
  void write();

  tvl_runtime::Runtime& runtime_;
  const std::weak_ptr<tvl_db::Database> db_;
  mutable std::mutex mutex_;
  std::condition_variable written_;
  // All under mutex_.
  bool stopped_ = false;
  // A write asked of the blocking pool, begun or not: no second one.
  bool writing_ = false;
  // A write running now: what a stop waits for.
  bool in_write_ = false;
  std::uint64_t tables_written_ = 0;
  // After what its checks use, so that it is stopped before they go.
  tvl_runtime::QuietTimer timer_;
  // Last, so that it ends before the rest goes.
  tvl_db::Subscription subscription_;
};

}  // namespace tavrel_lib::setup
