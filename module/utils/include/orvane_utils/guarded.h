#pragma once

// A process-wide value behind one reader-writer lock, held only for a
// single read or update. When an exception escapes an update, the value may
// be half changed: the guard then marks itself broken for good, every read
// answers the type's default and every later update is refused, so no
// thread acts on a torn value. Safe from any thread.

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace orvane_utils {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy of the value; `T{}` once the guard is broken.
  T read() const {
    std::shared_lock lock(mutex_);
    if (broken_.load(std::memory_order_relaxed)) return T{};
    return value_;
  }

  // Runs `change(T&)` under the write lock. False, without running it, once
  // the guard is broken. An exception from `change` breaks the guard and
  // goes on to the caller.
  template <typename Change>
  bool update(Change&& change) {
    std::unique_lock lock(mutex_);
    if (broken_.load(std::memory_order_relaxed)) return false;
    try {
      std::forward<Change>(change)(value_);
    } catch (...) {
      broken_.store(true);
      throw;
    }
    return true;
  }

  // Replaces the value; false once the guard is broken.
  bool store(T value) {
    return update([&value](T& current) { current = std::move(value); });
  }

  // Whether an update failed part-way; it stays broken for the process.
  bool broken() const { return broken_.load(); }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace orvane_utils
