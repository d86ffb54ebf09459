// The bounded request stream on the runtime's blocking pool: six are open
// together and never more, a slow first item comes back after the others,
// and every item gets its own result.
#include "tvl_cloud/request_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>

namespace tvl_cloud::personal {
namespace {

TEST(RequestStream, SixOpenAtMostAndResultsInFinishOrder) {
  tvl_runtime::Runtime runtime({.workers = 1, .blocking = 8});
  std::mutex mutex;
  std::condition_variable moved;
  int open = 0;
  int most = 0;
  int done = 0;
  int done_before_first = -1;
  std::vector<int> items(10);
  std::iota(items.begin(), items.end(), 0);

  const auto results = bounded_requests(runtime, items, [&](const int& item) {
    std::unique_lock hold(mutex);
    most = std::max(most, ++open);
    moved.notify_all();
    // The first waits for all the others; the next five wait until six
    // are open together, which proves the stream fills its six lanes.
    if (item == 0) {
      moved.wait_for(hold, std::chrono::seconds(10), [&] { return done == 9; });
      done_before_first = done;
    } else if (item <= 5) {
      moved.wait_for(hold, std::chrono::seconds(10), [&] { return most == 6; });
    }
    --open;
    ++done;
    moved.notify_all();
    return "r" + std::to_string(item);
  });

  EXPECT_EQ(most, 6);
  ASSERT_EQ(results.size(), 10u);
  EXPECT_EQ(done_before_first, 9);
  // The first returned last, but the other lanes' last requests may still
  // be on their way to the list when it does: at most one for each of the
  // five other lanes can come after it.
  const auto first = std::ranges::find(results, 0, &std::pair<int, std::string>::first);
  ASSERT_NE(first, results.end());
  EXPECT_EQ(first->second, "r0");
  EXPECT_GE(first - results.begin(), static_cast<std::ptrdiff_t>(results.size() - kMaxInFlight));
  std::vector<int> seen;
  for (const auto& [item, result] : results) {
    EXPECT_EQ(result, "r" + std::to_string(item));
    seen.push_back(item);
  }
  std::ranges::sort(seen);
  EXPECT_EQ(seen, items);
}

TEST(RequestStream, FewerItemsThanLanesAndNone) {
  tvl_runtime::Runtime runtime({.workers = 1, .blocking = 8});
  std::atomic<int> calls = 0;
  auto count = [&](const int& item) {
    ++calls;
    return item * 2;
  };
  EXPECT_TRUE(bounded_requests(runtime, std::vector<int>{}, count).empty());
  EXPECT_EQ(calls, 0);
  const auto two = bounded_requests(runtime, std::vector<int>{3, 4}, count);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(calls, 2);
  for (const auto& [item, result] : two) EXPECT_EQ(result, item * 2);
}

}  // namespace
}  // namespace tvl_cloud::personal
