#pragma once

// The instances of one background task (the local back-up's loop, the
// auto-sync): which generation is current, and how many are still alive.
// A restart or the exit makes every live instance stale at once; each
// instance asks `current` before every tick and says `ended` on its way
// out, so the restart can wait, bounded, for the stale ones to go. Safe from
// any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrel_lib::sync {

class TaskInstances {
 public:
  // The task's status flags, which outlive this.
  TaskInstances(std::atomic<bool>& running, std::atomic<bool>& stop_requested)
      : running_(running), stop_requested_(stop_requested) {}

  // Counts a new instance and answers its generation.
  std::uint64_t begin();
  // Whether the instance of `generation` may go on.
  bool current(std::uint64_t generation) const;
  // The instance of `generation` ended; `running` is cleared only by the
  // current one (a stale one no longer speaks for it).
  void ended(std::uint64_t generation);
  // Makes every instance stale and waits at most `limit` for them to end;
  // whether they did. `running` is cleared either way, for the next
  // start. `closing`: for good, no instance is ever current again.
  bool retire(std::chrono::milliseconds limit, bool closing = false);
  bool closed() const { return closed_.load(); }

 private:
  std::atomic<bool>& running_;
  std::atomic<bool>& stop_requested_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int alive_ = 0;
};

}  // namespace tavrel_lib::sync
