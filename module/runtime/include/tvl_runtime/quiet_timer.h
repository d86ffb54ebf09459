#pragma once

// A job run once a stream of events has stopped for a while: each event
// moves the moment on, and the job runs once per quiet period, on one of
// the runtime's workers. One runtime timer is armed at a time, moved on
// rather than made again for each event of a burst. Optionally bounded:
// the job also runs once `longest` has passed since the first event not
// yet handled, for a stream that never pauses.
//
// Safe from any thread. The runtime must outlive it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tvl_runtime {

class Runtime;

class QuietTimer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Delays {
    // After the last event.
    Clock::duration quiet{};
    // After the first event not yet handled, however the events go on;
    // none: only the quiet period counts.
    std::optional<Clock::duration> longest;
  };

  // The job answers whether it took the period's work. False (still busy
  // with the last one) keeps the period open, with its first event, and
  // asks again after the quiet delay (or `longest`, when shorter).
  using Job = std::function<bool()>;

  // Nothing is armed until the first `event`.
  QuietTimer(Runtime& runtime, Delays delays, Job job);
  // Cancels it, as `cancel`.
  ~QuietTimer();
  QuietTimer(QuietTimer&& other) noexcept;
  // Cancels this one first, then takes `other`'s state.
  QuietTimer& operator=(QuietTimer&& other) noexcept;
  QuietTimer(const QuietTimer&) = delete;
  QuietTimer& operator=(const QuietTimer&) = delete;

  // An event now: opens a period when none is open and arms the timer when
  // it is not armed. Does nothing once cancelled.
  void event();

  // No job starts after it, and a job running on another thread has ended
  // when it returns; called from the job itself, it does not wait. Must not
  // be called while holding a lock the job takes. Idempotent, final: later
  // events are ignored.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tvl_runtime
