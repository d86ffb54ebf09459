#include "tvl_sync/debounce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tvl_testing/log_capture.h"

namespace tvl_sync::debounce {
namespace {

class DataChangeClockTest : public testing::Test {
 protected:
  std::atomic<std::int64_t> now_{1'700'000'000};
  DataChangeClock clock_{[this] { return now_.load(); }};
};

TEST_F(DataChangeClockTest, SecondsSinceTheLastStamp) {
  EXPECT_EQ(clock_.secs_since_last_change(), 18446744073709551615u);
  EXPECT_EQ(clock_.last_change(), 0u);
  clock_.notify_data_change();
  EXPECT_EQ(clock_.secs_since_last_change(), 0u);
  now_ += 3;
  EXPECT_EQ(clock_.secs_since_last_change(), 3u);
  // A later change restarts the count.
  clock_.notify_data_change();
  EXPECT_EQ(clock_.secs_since_last_change(), 0u);
  EXPECT_EQ(clock_.last_change(), 1'700'000'003u);
}

TEST_F(DataChangeClockTest, AStampInTheFutureCountsAsNoTimePassedUntilTheClockPassesIt) {
  clock_.notify_data_change();
  now_ -= 600;  // the clock set back
  EXPECT_EQ(clock_.secs_since_last_change(), 0u);
  now_ += 599;
  EXPECT_EQ(clock_.secs_since_last_change(), 0u);
  now_ += 5;
  EXPECT_EQ(clock_.secs_since_last_change(), 4u);
}

TEST_F(DataChangeClockTest, AClockBefore1970StampsNothing) {
  now_ = -5;
  clock_.notify_data_change();
  EXPECT_EQ(clock_.last_change(), 0u);
  EXPECT_EQ(clock_.secs_since_last_change(), 18446744073709551615u);
  now_ = 100;
  clock_.notify_data_change();
  now_ = -5;
  EXPECT_EQ(clock_.secs_since_last_change(), 0u);
}

TEST_F(DataChangeClockTest, TheSyncsOwnWritesStampNothingOnTheirThreadOnly) {
  {
    const OwnWrites own;
    {
      const OwnWrites nested;
      clock_.notify_data_change();
    }
    clock_.notify_data_change();
    EXPECT_EQ(clock_.last_change(), 0u);
    // Another thread's change while the sync writes is a change.
    std::thread other([&] { clock_.notify_data_change(); });
    other.join();
    EXPECT_EQ(clock_.last_change(), 1'700'000'000u);
  }
  now_ += 10;
  clock_.notify_data_change();
  EXPECT_EQ(clock_.last_change(), 1'700'000'010u);
}

TEST_F(DataChangeClockTest, EachStampIsTracedWithItsTime) {
  const tvl_testing::LogCapture log;
  clock_.notify_data_change();
  EXPECT_EQ(log.messages("tvl_sync::debounce"),
            std::vector<std::string>{"[AutoSync] Data changed, reset sync timer to 1700000000"});
}

}  // namespace
}  // namespace tvl_sync::debounce
