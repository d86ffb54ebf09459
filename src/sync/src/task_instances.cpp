#include "tavrel_lib/sync/task_instances.h"

namespace tavrel_lib::sync {

std::uint64_t TaskInstances::begin() {
  std::lock_guard lock(mutex_);
  ++alive_;
  return generation_.load();
}

bool TaskInstances::current(std::uint64_t generation) const {
  return !closed_.load() && !stop_requested_.load() && generation_.load() == generation;
}

void TaskInstances::ended(std::uint64_t generation) {
  if (generation_.load() == generation) running_.store(false);
  std::lock_guard lock(mutex_);
  --alive_;
  changed_.notify_all();
}

bool TaskInstances::retire(std::chrono::milliseconds limit, bool closing) {
  if (closing) {
    closed_.store(true);
  } else {
    stop_requested_.store(true);
  }
  generation_.fetch_add(1);
  bool gone = false;
  {
    std::unique_lock lock(mutex_);
    gone = changed_.wait_for(lock, limit, [this] { return alive_ == 0; });
  }
  running_.store(false);
  return gone;
}

}  // namespace tavrel_lib::sync
