// Holding the readers of the trigger list while its first list is built
// off their thread. Without it a key that arrives during that build is
// matched against the empty list a fresh handle starts with, and the
// abbreviation the user just typed silently does not expand.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "database_state.h"
#include "heap_trim.h"
#include "orvane_utils/log.h"
#include "trigger_table.h"

namespace tvl_db {

void wait_for_held_triggers(detail::DatabaseState::TriggerHold& hold) {
  // Every key event passes here: one load when nothing is held.
  if (!hold.held.load(std::memory_order_acquire)) return;
  std::unique_lock lock(hold.mutex);
  // The building thread reads the list it replaces (and its subscribers may
  // read the new one): it must never wait for itself.
  hold.released.wait(lock, [&] {
    return !hold.held.load(std::memory_order_relaxed) || hold.builder == std::this_thread::get_id();
  });
}

TriggerList table_list_of_held_build(detail::DatabaseState::TriggerHold& hold) {
  if (!hold.held.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(hold.mutex);
  if (!hold.held.load(std::memory_order_relaxed) || hold.builder != std::this_thread::get_id()) return nullptr;
  return hold.from_table;
}

TriggerList owned_table_list(detail::DatabaseState::TriggerHold& hold, TriggerList list) {
  if (!list || list->empty() || !list->front().borrowed()) return list;
  std::unique_lock lock(hold.mutex);
  hold.copied_out.wait(lock, [&] { return !hold.copying_out; });
  return hold.owned_copy ? hold.owned_copy : list;
}

bool hold_own_rebuild(detail::DatabaseState::TriggerHold& hold) {
  std::lock_guard lock(hold.mutex);
  if (hold.held.load(std::memory_order_relaxed)) return false;
  hold.builder = std::this_thread::get_id();
  hold.held.store(true, std::memory_order_release);
  return true;
}

void release_own_rebuild(detail::DatabaseState::TriggerHold& hold) {
  {
    std::lock_guard lock(hold.mutex);
    hold.builder = std::thread::id();
    hold.held.store(false, std::memory_order_release);
  }
  hold.released.notify_all();
}

namespace {

// What the copy of the table's list threw, logged. Nothing leaves it: the
// copy's end, which callers wait for, must come all the same, and a line
// that cannot be made (no memory left) is not worth the process.
void log_not_copied(const std::exception_ptr& thrown) noexcept {
  try {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      orvane_utils::log::warn("tvl_db", "[Triggers] The kept list was not copied: {}", e.what());
    } catch (...) {
      orvane_utils::log::warn("tvl_db", "[Triggers] The kept list was not copied: an unknown exception");
    }
  } catch (...) {
  }
}

// The end of a held first build, reached on every way out of it, returned
// or thrown: the table's list no longer marked as being copied, the readers
// let go on, the list they matched by meanwhile let go of. A build that
// threw and left them would keep every key waiting for a list no thread
// builds any more, and every caller that keeps the list waiting for a copy
// no thread makes.
class HeldBuildEnd {
 public:
  explicit HeldBuildEnd(detail::DatabaseState::TriggerHold& hold) : hold_(hold) {}
  HeldBuildEnd(const HeldBuildEnd&) = delete;
  HeldBuildEnd& operator=(const HeldBuildEnd&) = delete;
  ~HeldBuildEnd() { (void)release(); }

  // From here the table's list is marked as being copied; this build takes
  // the mark off again, unless the copy is handed over (it does so itself).
  void copy_begins() {
    std::lock_guard lock(hold_.mutex);
    hold_.copying_out = true;
    hold_.owned_copy.reset();
    ends_copy_ = true;
  }
  void copy_handed_over() { ends_copy_ = false; }
  // No copy comes: the callers waiting for one go on with what they hold.
  void no_copy() {
    {
      std::lock_guard lock(hold_.mutex);
      hold_.copying_out = false;
      ends_copy_ = false;
    }
    hold_.copied_out.notify_all();
  }
  // Lets the readers go on, once a copy handed over is made (the copy never
  // fails to end), and answers that copy, for the caller to let go of.
  // Only the first call does anything.
  TriggerList release() {
    if (released_) return nullptr;
    released_ = true;
    TriggerList copy;
    {
      std::unique_lock lock(hold_.mutex);
      if (ends_copy_) hold_.copying_out = false;
      hold_.copied_out.wait(lock, [&] { return !hold_.copying_out; });
      copy = std::move(hold_.owned_copy);
      hold_.builder = std::thread::id();
      hold_.held.store(false, std::memory_order_release);
      hold_.from_table.reset();
    }
    hold_.copied_out.notify_all();
    hold_.released.notify_all();
    return copy;
  }

 private:
  detail::DatabaseState::TriggerHold& hold_;
  bool ends_copy_ = false;
  bool released_ = false;
};

}  // namespace

TriggerList Library::get_match_triggers_to_keep() const {
  return owned_table_list(db_state(this).trigger_hold, get_match_triggers());
}

TriggerList Library::get_match_triggers() const {
  auto& state = db_state(this);
  auto& hold = state.trigger_hold;
  if (hold.held.load(std::memory_order_acquire)) {
    std::unique_lock lock(hold.mutex);
    hold.released.wait(lock, [&] {
      return !hold.held.load(std::memory_order_relaxed) || hold.builder == std::this_thread::get_id() ||
             hold.from_table;
    });
    if (hold.held.load(std::memory_order_relaxed) && hold.from_table) return hold.from_table;
  }
  std::lock_guard lock(state.triggers_mutex);
  return state.triggers;
}

void Library::hold_triggers() {
  auto& hold = db_state(this).trigger_hold;
  std::lock_guard lock(hold.mutex);
  hold.builder = std::thread::id();
  hold.held.store(true, std::memory_order_release);
}

DbResult<TriggerList> Library::build_held_triggers() {
  auto& hold = db_state(this).trigger_hold;
  {
    std::lock_guard lock(hold.mutex);
    hold.builder = std::this_thread::get_id();
  }
  HeldBuildEnd held(hold);
  // The table the last run kept serves matching until the list is built.
  auto& state = db_state(this);
  TriggerList from_table;
  bool current = false;
  bool other_basis = false;
  bool touched = false;
  const auto match_by = [&hold](const TriggerList& list) {
    {
      std::lock_guard lock(hold.mutex);
      hold.from_table = list;
    }
    hold.released.notify_all();
    // A key waiting for the list on this core runs before the rest of the
    // start does: left to the scheduler it waited up to 7 ms more at 100k
    // on one core while this thread gave back the table's pages and began
    // the build.
    std::this_thread::yield();
  };
  // What makes the borrowed list's copy, run on a thread of its own.
  struct CopyOut {
    std::function<TriggerList()> own;
    TriggerList borrowed;
  };
  // It always comes to its end, which the build and the callers keeping the
  // list wait for: a lock that fails ends the process here.
  const auto copy_out = [&hold](std::shared_ptr<CopyOut> job) noexcept {
    TriggerList owned;
    try {
      owned = job->own();
    } catch (...) {
      log_not_copied(std::current_exception());
    }
    {
      std::lock_guard lock(hold.mutex);
      // Matching goes by the copy from now on; a list put there since is
      // left as it is.
      if (owned && hold.from_table == job->borrowed) hold.from_table = owned;
      hold.owned_copy = owned ? std::move(owned) : job->borrowed;
      hold.copying_out = false;
    }
    // The held read of the store ends with the last holder of the borrowed
    // list: this one now, unless a key is being matched by it.
    job.reset();
    hold.copied_out.notify_all();
  };
  // A list read where the table lies is matched by as soon as it is read,
  // before its copy is begun: it is marked as being copied first, so that
  // a caller that keeps the list (`owned_table_list`) never takes it.
  held.copy_begins();
  bool copied_out = false;
  // A table whose reading threw (out of memory) is only not matched by, as
  // one the store could not read: the list is built from the records.
  auto read_table = [&]() -> DbResult<trigger_table::Loaded> {
    try {
      return trigger_table::load(whole(this), match_by, true);
    } catch (const std::exception& e) {
      // Matching lets go of the list it may have been handed: its copy
      // never comes, and until the build ended it would hold the store's
      // read, which a write growing the map waits for.
      TriggerList dropped;
      {
        std::lock_guard lock(hold.mutex);
        dropped = std::move(hold.from_table);
      }
      return std::unexpected(DbError::plain(e.what()));
    }
  };
  if (auto loaded = read_table(); !loaded) {
    orvane_utils::log::warn("tvl_db", "[Triggers] The trigger table could not be read: {}", loaded.error().text());
  } else if (current = loaded->current, other_basis = loaded->other_basis, touched = loaded->touched != 0;
             loaded->list) {
    from_table = std::move(loaded->list);
    if (touched) {
      orvane_utils::log::info("tvl_db",
                              "[Triggers] Matching by the {} entries the last run kept, with the {} records it wrote "
                              "after them read again, while the list is built",
                              from_table->size(), loaded->touched);
    } else {
      orvane_utils::log::info("tvl_db", "[Triggers] Matching by the {} entries the last run kept while the list is built",
                              from_table->size());
    }
    // One read whole is matched by already.
    if (touched) match_by(from_table);
    if (loaded->own) {
      auto job = std::make_shared<CopyOut>(CopyOut{std::move(loaded->own), from_table});
      held.copy_handed_over();
      try {
        hold.copying = std::jthread(copy_out, job);
      } catch (const std::exception&) {
        // No thread (nor the memory for one): the copy is made here.
        copy_out(job);
      }
      copied_out = true;
      // This thread lets go of the borrowed list, for its copy once made:
      // a write of the build that grew the map would wait for the read the
      // list holds.
      from_table.reset();
    }
  }
  if (!copied_out) held.no_copy();
  // What it throws goes on to the caller, as a rebuild's does, once the
  // hold has ended.
  auto built = reset_triggers();
  if (TriggerList copy = held.release(); copied_out) from_table = std::move(copy);
  if (!built) return built;
  // The table must say what the records say: one that does not is written
  // again from them. One made with trigger options since changed was only
  // not read.
  const bool agrees = from_table && trigger_table::same_for_matching(*from_table, **built);
  if (current && !other_basis && !agrees) {
    orvane_utils::log::warn("tvl_db", "[Triggers] The trigger table did not match the records; it is written again");
  }
  if (from_table) {
    // The table's list was as large as the one built, and goes now, with
    // the lookup over it (let go of as the new list was put in place): what
    // it took is given back rather than kept by the allocator for a list
    // that never comes again. A large library's entries take longer to free
    // than the rest of the build's end, which the hot keys and the lookup
    // over the new list wait for: they go on a thread of their own.
    auto let_go = [list = std::move(from_table)]() mutable {
      list.reset();
      detail::trim_heap();
    };
    try {
      hold.letting_go = std::jthread(std::move(let_go));
    } catch (const std::exception&) {
      // It goes here, unless it went with the copy no thread was made for.
      let_go();
    }
  }
  // A table with records written after it is written again, without them.
  if (!agrees || touched) {
    if (auto kept = trigger_table::keep(state, current); !kept) {
      orvane_utils::log::warn("tvl_db", "[Triggers] The trigger table was not written: {}", kept.error().text());
    }
  }
  return built;
}

DbResult<bool> Library::keep_trigger_table() { return trigger_table::keep(db_state(this)); }

}  // namespace tvl_db
