#include "tvl_runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tvl_runtime/channel.h"

namespace tvl_runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, SpawnRunsEveryTaskOnWorkerThreads) {
  Runtime rt({.workers = 4, .blocking = 2});
  constexpr int kTasks = 2000;
  std::latch done(kTasks);
  std::atomic<int> on_caller{0};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([&] {
      if (std::this_thread::get_id() == caller) ++on_caller;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(on_caller.load(), 0);
}

TEST(Runtime, BlockingWorkDoesNotStallWorkers) {
  Runtime rt({.workers = 1, .blocking = 2});
  Channel<int> release;
  auto slow = rt.spawn_blocking([&] { return release.recv().value_or(-1) * 2; });
  // The one worker still runs tasks while the blocking pool waits.
  std::promise<void> ran;
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  release.send(21);
  EXPECT_EQ(slow.get(), 42);
}

TEST(Runtime, BlockingFutureCarriesTheException) {
  Runtime rt;
  auto f = rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(Runtime, TimersFireInDeadlineOrderAndCancelledOnesNever) {
  Runtime rt({.workers = 4, .blocking = 1});
  Channel<int> fired;
  auto late = rt.after(60ms, [&] { fired.send(3); });
  auto cancelled = rt.after(30ms, [&] { fired.send(99); });
  rt.after(1ms, [&] { fired.send(1); });
  rt.after(30ms, [&] { fired.send(2); });
  cancelled.cancel();
  EXPECT_EQ(fired.recv_for(5s), 1);
  EXPECT_EQ(fired.recv_for(5s), 2);
  EXPECT_EQ(fired.recv_for(5s), 3);
  EXPECT_EQ(fired.recv_for(100ms), std::nullopt);
  EXPECT_TRUE(cancelled.cancelled());
  EXPECT_FALSE(late.cancelled());
}

TEST(Runtime, RepeatingTimerStopsAfterCancel) {
  Runtime rt;
  std::atomic<int> ticks{0};
  Channel<int> third;
  auto timer = rt.every(2ms, [&] {
    if (++ticks == 3) third.send(1);
  });
  ASSERT_EQ(third.recv_for(5s), 1);
  timer.cancel();
  std::this_thread::sleep_for(20ms);  // let a tick already in flight finish
  const int after_cancel = ticks.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), after_cancel);
}

TEST(Runtime, ConcurrentTimersFromManyThreads) {
  Runtime rt;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  std::latch done(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        rt.after(std::chrono::microseconds((t * 7 + i) % 50), [&] { done.count_down(); });
      }
    });
  }
  for (auto& th : threads) th.join();
  done.wait();
}

TEST(Runtime, ShutdownIsIdempotentAndJoins) {
  auto rt = std::make_unique<Runtime>();
  std::atomic<bool> ran{false};
  rt->spawn_blocking([&] { ran = true; }).wait();
  rt->shutdown();
  rt->shutdown();
  rt.reset();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tvl_runtime
