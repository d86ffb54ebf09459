#pragma once

// Waiting on a condition rather than on the clock: a loaded machine makes
// everything slower, never a fixed pause long enough.

#include <chrono>
#include <functional>
#include <thread>

namespace tvl_testing {

// Polls `done` until it holds; false when `timeout` passed first.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tvl_testing
