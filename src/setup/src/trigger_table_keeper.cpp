#include "trigger_table_keeper.h"

#include <algorithm>
#include <utility>

#include "orvane_utils/log.h"

namespace tavrel_lib::setup {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::setup";

}  // namespace

TriggerTableKeeper::TriggerTableKeeper(tvl_runtime::Runtime& runtime, const std::shared_ptr<tvl_db::Database>& db,
                                       Delays delays)
    : runtime_(runtime), db_(db), delays_(delays) {}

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
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  last_rebuild_ = now;
  if (!pending_) {
    pending_ = true;
    first_unkept_ = now;
  }
  if (!armed_) arm(std::min(delays_.quiet, first_unkept_ + delays_.longest - now));
}

void TriggerTableKeeper::arm(Clock::duration delay) {
  armed_ = true;
  // One timer at a time, moved on rather than made again for each rebuild
  // of a burst.
  timer_ = runtime_.after(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->due();
  });
}

void TriggerTableKeeper::due() {
  std::unique_lock lock(mutex_);
  armed_ = false;
  if (stopped_ || !pending_) return;
  const auto now = Clock::now();
  const auto at = std::min(last_rebuild_ + delays_.quiet, first_unkept_ + delays_.longest);
  if (now < at) {
    arm(at - now);
    return;
  }
  if (writing_) {
    // The rebuilds since that write began are kept by the next one.
    arm(std::min(delays_.quiet, delays_.longest));
    return;
  }
  pending_ = false;
  writing_ = true;
  // Ends the write in the keeper's books whether the pool ran it or dropped
  // it unrun at its shutdown, so that `stop` never waits for a write that
  // never comes.
  struct Ending {
    explicit Ending(std::shared_ptr<TriggerTableKeeper> of) : keeper(std::move(of)) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
      {
        std::lock_guard lock(keeper->mutex_);
        keeper->writing_ = false;
      }
      keeper->written_.notify_all();
    }
    const std::shared_ptr<TriggerTableKeeper> keeper;
  };
  auto ending = std::make_shared<Ending>(shared_from_this());
  lock.unlock();
  (void)runtime_.spawn_blocking([ending] { ending->keeper->write(); });
}

void TriggerTableKeeper::write() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  // Held only for the write: the store closes when the program lets go of it.
  const auto db = db_.lock();
  if (!db) return;
  auto kept = db->keep_trigger_table();
  if (!kept) {
    orvane_utils::log::warn(kTarget, "[Triggers] The trigger table was not kept: {}", kept.error().text());
    return;
  }
  if (!*kept) return;
  orvane_utils::log::info(kTarget, "[Triggers] The trigger table was kept after the library changed");
  std::lock_guard lock(mutex_);
  ++tables_written_;
}

void TriggerTableKeeper::stop() {
  // Waits for a rebuild's call running now; none comes after.
  subscription_.reset();
  std::unique_lock lock(mutex_);
  stopped_ = true;
  timer_.cancel();
  written_.wait(lock, [&] { return !writing_; });
}

std::uint64_t TriggerTableKeeper::tables_written() const {
  std::lock_guard lock(mutex_);
  return tables_written_;
}

}  // namespace tavrel_lib::setup
