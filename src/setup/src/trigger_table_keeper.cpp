#include "trigger_table_keeper.h"

#include <utility>

#include "orvane_utils/log.h"

namespace tavrel_lib::setup {
namespace {

constexpr std::string_view kTableKeeperTarget = "tavrel_lib::setup";

}  // namespace

TriggerTableKeeper::TriggerTableKeeper(tvl_runtime::Runtime& runtime, const std::shared_ptr<tvl_db::Database>& db,
                                       Delays delays)
    : runtime_(runtime),
      db_(db),
      timer_(runtime, {.quiet = delays.quiet, .longest = delays.longest}, [this] { return due(); }) {}

std::shared_ptr<TriggerTableKeeper> TriggerTableKeeper::follow(tvl_runtime::Runtime& runtime,
                                                               const std::shared_ptr<tvl_db::Database>& db,
                                                               Delays delays) {
  auto keeper = std::make_shared<TriggerTableKeeper>(runtime, db, delays);
  // The subscription ends before the keeper does (its last member), so the
  // callback never meets a keeper being destroyed.
  keeper->subscription_ =
      db->on_triggers_rebuilt([self = keeper.get()](std::span<const tvl_db::TriggerEntry>) { self->rebuilt(); });
  return keeper;
}

void TriggerTableKeeper::rebuilt() {
  // Called on the rebuilding thread while the store publishes the list: it
  // only notes the time.
  timer_.event();
}

bool TriggerTableKeeper::due() {
  // Asked while the keeper goes without a stop: nothing to keep it for.
  auto self = weak_from_this().lock();
  if (!self) return true;
  std::unique_lock lock(mutex_);
  if (stopped_) return true;
  // The rebuilds since that write began are kept by the next one.
  if (writing_) return false;
  writing_ = true;
  // Ends the write in the keeper's books whether the pool ran it or dropped
  // it unrun, so that a later due check may start the next one.
  struct Ending {
    explicit Ending(std::shared_ptr<TriggerTableKeeper> of) : keeper(std::move(of)) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
      std::lock_guard lock(keeper->mutex_);
      keeper->writing_ = false;
    }
    const std::shared_ptr<TriggerTableKeeper> keeper;
  };
  auto ending = std::make_shared<Ending>(std::move(self));
  lock.unlock();
  (void)runtime_.spawn_blocking([ending] { ending->keeper->write(); });
  return true;
}

void TriggerTableKeeper::write() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    in_write_ = true;
  }
  // The stop waits for this much only, and it ends also when the write
  // throws, so that the stop never waits for a write that has gone.
  struct InWrite {
    explicit InWrite(TriggerTableKeeper& of) : keeper(of) {}
    InWrite(const InWrite&) = delete;
    InWrite& operator=(const InWrite&) = delete;
    ~InWrite() {
      {
        std::lock_guard lock(keeper.mutex_);
        keeper.in_write_ = false;
        if (kept) ++keeper.tables_written_;
      }
      keeper.written_.notify_all();
    }
    TriggerTableKeeper& keeper;
    bool kept = false;
  } in_write(*this);
  // Held only for the write: the store closes when the program lets go of it.
  const auto db = db_.lock();
  if (!db) return;
  auto kept = db->keep_trigger_table();
  if (!kept) {
    orvane_utils::log::warn(kTableKeeperTarget, "[Triggers] The trigger table was not kept: {}", kept.error().text());
    return;
  }
  if (!*kept) return;
  orvane_utils::log::info(kTableKeeperTarget, "[Triggers] The trigger table was kept after the library changed");
  in_write.kept = true;
}

void TriggerTableKeeper::stop() {
  // Waits for a rebuild's call running now; none comes after.
  subscription_.reset();
  // Waits for a due check running now; none comes after. Not under mutex_,
  // which the check takes.
  timer_.cancel();
  std::unique_lock lock(mutex_);
  stopped_ = true;
  // Only a write that has begun: one the pool holds unbegun (busy with
  // other work, or stopped already, as the program stops its runtime before
  // its teardown) finds the keeper stopped if it ever runs.
  written_.wait(lock, [&] { return !in_write_; });
}

std::uint64_t TriggerTableKeeper::tables_written() const {
  std::lock_guard lock(mutex_);
  return tables_written_;
}

}  // namespace tavrel_lib::setup
