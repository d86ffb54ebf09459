#pragma once

// How the expansion engine waits. Synthetic input is paced by fixed pauses
// on the thread that types, and the guards of an output step are released
// after fixed delays on another thread; both go through a `Pacer` so that
// tests can count the pauses and run the delayed work on their own clock.

#include <chrono>
#include <functional>
#include <memory>

namespace tavrel_lib::keyboard {

class Pacer {
 public:
  virtual ~Pacer() = default;
  // Blocks the calling thread for `duration`.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Runs `task` once `delay` has passed, on a thread other than the
  // caller's; never waits. Tasks due at the same moment run in the order
  // they were given.
  virtual void run_later(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // At exit: runs every delayed task that is still waiting at once (a
  // clipboard restore among them), then ends the thread that ran them.
  // Later `run_later` calls run their task at once on the calling thread.
  virtual void shutdown() {}
};

// Real sleeps, and one timer thread for the delayed tasks, started with
// the first of them. Safe from any thread; shut down when it goes.
std::unique_ptr<Pacer> make_real_pacer();

}  // namespace tavrel_lib::keyboard
