#include "tvl_runtime/quiet_timer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "tvl_runtime/runtime.h"

namespace tvl_runtime {
namespace {

// The timer whose job runs on this thread now, so that a cancel from inside
// the job does not wait for itself.
thread_local const void* t_running = nullptr;

}  // namespace

// Shared with the runtime timer's callback, which holds it weakly: the
// callback may come after the timer is gone, and then finds nothing.
struct QuietTimer::State : std::enable_shared_from_this<State> {
  State(Runtime& on, Delays of, Job run) : runtime(on), delays(of), job(std::move(run)) {}

  // Under `mutex`: when the open period is due.
  Clock::time_point due_at() const {
    const auto at = last + delays.quiet;
    return delays.longest ? std::min(at, first + *delays.longest) : at;
  }

  // Under `mutex`.
  void arm(Clock::duration delay) {
    armed = true;
    timer = runtime.after(delay, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->fire();
    });
  }

  void event() {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (cancelled) return;
    last = now;
    if (!open) {
      open = true;
      first = now;
    }
    if (!armed) arm(due_at() - now);
  }

  // The runtime timer is up: the job when the period is due, else the timer
  // again for what remains of it.
  void fire() {
    std::unique_lock lock(mutex);
    armed = false;
    // Not armed: the handle of a fired timer is of no further use.
    timer = Timer();
    if (cancelled || !open) return;
    const auto now = Clock::now();
    if (const auto at = due_at(); now < at) {
      arm(at - now);
      return;
    }
    open = false;
    const auto period_first = first;
    ++running;
    lock.unlock();
    bool taken = true;
    {
      // Ends the run in the books also when the job throws, so that a
      // cancel never waits for a job that has gone.
      struct Running {
        explicit Running(State& of) : state(of), outer(t_running) { t_running = &state; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running() {
          t_running = outer;
          {
            std::lock_guard done(state.mutex);
            --state.running;
          }
          state.idle.notify_all();
        }
        State& state;
        const void* outer;
      };
      const Running run(*this);
      taken = job();
    }
    if (taken) return;
    lock.lock();
    if (cancelled) return;
    // The period stays open from its first event; an event during the job
    // may have opened one since, later than it.
    first = open ? std::min(first, period_first) : period_first;
    open = true;
    if (!armed) arm(delays.longest ? std::min(delays.quiet, *delays.longest) : delays.quiet);
  }

  void cancel() {
    std::unique_lock lock(mutex);
    cancelled = true;
    if (armed) {
      timer.cancel();
      armed = false;
    }
    // A job running on this thread is the caller itself.
    const int own = t_running == this ? 1 : 0;
    idle.wait(lock, [&] { return running == own; });
  }

  Runtime& runtime;
  const Delays delays;
  const Job job;
  std::mutex mutex;
  std::condition_variable idle;
  // All under `mutex`.
  bool cancelled = false;
  bool open = false;   // an event not yet handled
  bool armed = false;  // a runtime timer pending
  int running = 0;     // jobs running now
  Clock::time_point first;  // the open period's first event
  Clock::time_point last;   // the last event
  Timer timer;
};

QuietTimer::QuietTimer(Runtime& runtime, Delays delays, Job job)
    : state_(std::make_shared<State>(runtime, delays, std::move(job))) {}

QuietTimer::~QuietTimer() { cancel(); }

QuietTimer::QuietTimer(QuietTimer&& other) noexcept = default;

QuietTimer& QuietTimer::operator=(QuietTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void QuietTimer::event() {
  if (state_) state_->event();
}

void QuietTimer::cancel() {
  if (state_) state_->cancel();
}

}  // namespace tvl_runtime
