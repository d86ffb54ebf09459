#pragma once

// The way an object's tasks on a runtime it does not own reach the object:
// each task enters the gate before it touches its owner, and the owner
// closes the gate before it goes. Once closed, no task gets in, and those
// inside have left when `close` returns. The tasks hold the gate by a
// shared_ptr, so one that runs after its owner has gone still finds the
// gate, closed.
//
// Safe from any thread. `close` must not be called from inside the gate
// (a task that drops its owner's last reference), which would wait for
// itself.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tvl_runtime {

class TaskGate {
 public:
  // A task's stay inside the gate, until it is destroyed; false when the
  // gate was closed and the task must not touch its owner.
  class Entry {
   public:
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
      if (gate_ != nullptr) gate_->leave();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class TaskGate;
    explicit Entry(TaskGate* gate) : gate_(gate) {}
    TaskGate* const gate_;
  };

  Entry enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return Entry(nullptr);
    ++inside_;
    return Entry(this);
  }

  // Idempotent.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    left_.wait(lock, [this] { return inside_ == 0; });
  }

 private:
  void leave() {
    std::lock_guard lock(mutex_);
    if (--inside_ == 0) left_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;     // under mutex_
  std::size_t inside_ = 0;  // under mutex_
};

}  // namespace tvl_runtime
