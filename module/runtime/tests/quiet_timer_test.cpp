#include "tvl_runtime/quiet_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "tvl_runtime/channel.h"
#include "tvl_runtime/runtime.h"

namespace tvl_runtime {
namespace {

using namespace std::chrono_literals;
using Clock = QuietTimer::Clock;

// Events every `gap` for `burst`, as a user typing on without pausing; the
// time just before the last one.
Clock::time_point stream(QuietTimer& timer, Clock::duration burst, Clock::duration gap) {
  const auto end = Clock::now() + burst;
  auto last = Clock::now();
  while (Clock::now() < end) {
    last = Clock::now();
    timer.event();
    std::this_thread::sleep_for(gap);
  }
  return last;
}

// Burst after burst, each faster than the quiet period and longer than it
// several times over: one job per burst, and only once the burst stopped.
TEST(QuietTimer, EventsFasterThanThePeriodRunTheJobOnceAfterTheyStop) {
  Runtime rt({.workers = 2, .blocking = 1});
  Channel<Clock::time_point> ran;
  QuietTimer timer(rt, {.quiet = 100ms}, [&] {
    ran.send(Clock::now());
    return true;
  });
  for (int burst = 0; burst < 2; ++burst) {
    const auto last = stream(timer, 400ms, 5ms);
    const auto at = ran.recv_for(5s);
    ASSERT_TRUE(at.has_value()) << "burst " << burst;
    EXPECT_GE(*at - last, 100ms) << "burst " << burst;
    // Nothing more for the same burst.
    EXPECT_EQ(ran.recv_for(200ms), std::nullopt) << "burst " << burst;
  }
}

// A stream that never pauses still has its job run, once per `longest`
// at most, and once more after it stops.
TEST(QuietTimer, LongestBoundsAStreamThatNeverPauses) {
  Runtime rt({.workers = 2, .blocking = 1});
  Channel<Clock::time_point> ran;
  QuietTimer timer(rt, {.quiet = 50ms, .longest = 100ms}, [&] {
    ran.send(Clock::now());
    return true;
  });
  const auto last = stream(timer, 450ms, 5ms);
  std::this_thread::sleep_for(300ms);
  int during = 0;
  int after = 0;
  while (const auto at = ran.try_recv()) ++(*at < last ? during : after);
  EXPECT_GE(during, 2);
  EXPECT_LE(during, 5);
  EXPECT_EQ(after, 1);
}

// A job still busy with the last period leaves this one open: it is asked
// again after the quiet delay until it takes it, and not after.
TEST(QuietTimer, ABusyJobIsAskedAgainUntilItTakesThePeriod) {
  Runtime rt({.workers = 2, .blocking = 1});
  std::atomic<int> asked{0};
  Channel<int> taken;
  QuietTimer timer(rt, {.quiet = 30ms}, [&] {
    if (++asked < 3) return false;
    taken.send(asked.load());
    return true;
  });
  timer.event();
  EXPECT_EQ(taken.recv_for(5s), 3);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(asked.load(), 3);
}

// Its owner gone, or stopped, while armed: nothing runs, and later events
// arm nothing.
TEST(QuietTimer, CancelledOrDestroyedWhileArmedRunsNothing) {
  Runtime rt({.workers = 2, .blocking = 1});
  std::atomic<int> runs{0};
  const QuietTimer::Job job = [&] {
    ++runs;
    return true;
  };
  {
    QuietTimer destroyed(rt, {.quiet = 30ms}, job);
    destroyed.event();
  }
  QuietTimer cancelled(rt, {.quiet = 30ms}, job);
  cancelled.event();
  cancelled.cancel();
  cancelled.event();
  // Moved from, then assigned over: the state it held is cancelled.
  QuietTimer moved(rt, {.quiet = 30ms}, job);
  moved.event();
  QuietTimer taker = std::move(moved);
  moved.event();
  taker = QuietTimer(rt, {.quiet = 30ms}, job);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs.load(), 0);
}

// Stopping the owner while its job runs waits for the job, so that the job
// never meets an owner half gone; the job may stop its own timer.
TEST(QuietTimer, CancelWaitsForARunningJobExceptFromInsideIt) {
  Runtime rt({.workers = 2, .blocking = 1});
  Channel<int> started;
  Channel<int> release;
  std::optional<QuietTimer> timer;
  timer.emplace(rt, QuietTimer::Delays{.quiet = 10ms}, [&] {
    started.send(1);
    (void)release.recv();
    return true;
  });
  timer->event();
  ASSERT_EQ(started.recv_for(5s), 1);
  auto stopping = std::async(std::launch::async, [&] { timer.reset(); });
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);
  release.send(1);
  EXPECT_EQ(stopping.wait_for(5s), std::future_status::ready);

  Channel<int> ended;
  QuietTimer* self = nullptr;
  QuietTimer own(rt, {.quiet = 10ms}, [&] {
    self->cancel();
    ended.send(1);
    return false;
  });
  self = &own;
  own.event();
  EXPECT_EQ(ended.recv_for(5s), 1);
  // Cancelled from inside, the busy answer asks for nothing more.
  EXPECT_EQ(ended.recv_for(100ms), std::nullopt);
}

}  // namespace
}  // namespace tvl_runtime
