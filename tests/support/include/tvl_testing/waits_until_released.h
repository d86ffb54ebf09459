#pragma once

// Whether an end (an object's destruction, a stop) waits for work it
// started on another thread, held there until the test lets it go.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tvl_testing {

// Runs `end` on a thread of its own and, after `pause`, `release`, which
// lets the work under way finish; returns once `end` has. True when `end`
// had not returned before the release. A loaded machine can only make an
// end that does not wait look as if it did, never the other way round.
inline bool waits_until_released(const std::function<void()>& end, const std::function<void()>& release,
                                 std::chrono::milliseconds pause = std::chrono::milliseconds(100)) {
  std::atomic<bool> ended{false};
  std::thread ending([&] {
    end();
    ended = true;
  });
  std::this_thread::sleep_for(pause);
  const bool waited = !ended.load();
  release();
  ending.join();
  return waited;
}

}  // namespace tvl_testing
