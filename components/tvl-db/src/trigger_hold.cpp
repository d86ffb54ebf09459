// Holding the readers of the trigger list while its first list is built
// off their thread. Without it a key that arrives during that build is
// matched against the empty list a fresh handle starts with, and the
// abbreviation the user just typed silently does not expand.

#include <mutex>
#include <thread>

#include "database_state.h"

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
  auto built = reset_triggers();
  {
    std::lock_guard lock(hold.mutex);
    hold.builder = std::thread::id();
    hold.held.store(false, std::memory_order_release);
  }
  hold.released.notify_all();
  return built;
}

}  // namespace tvl_db
