// What a store calls upward belongs to that store: two stores open in one
// process (two engines side by side, a test beside the program's own) each
// call only their own subscribers and write their own machine id, and a
// subscription that ends is never called again, also while the store is
// calling it on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using namespace std::chrono_literals;

// A store in its own folder, with what it called counted.
struct CountedStore {
  explicit CountedStore(std::string machine_id) {
    OpenOptions options;
    options.credentials.use_keyring = false;
    options.machine_id = [id = std::move(machine_id)] { return id; };
    db = std::move(Database::open((dir.path() / "db").string(), options).value());
    flushed = db->on_flush([this] { ++flushes; });
    rebuilt = db->on_triggers_rebuilt([this](std::span<const TriggerEntry>) { ++rebuilds; });
  }

  tvl_testing::TempDir dir;
  std::unique_ptr<Database> db;
  std::atomic<int> flushes{0};
  std::atomic<int> rebuilds{0};
  Subscription flushed;
  Subscription rebuilt;
};

TEST(StoreSubscribers, TwoStoresInOneProcessEachReachOnlyTheirOwn) {
  CountedStore a("machine-a");
  CountedStore b("machine-b");

  // Each first settings record carries its own store's machine id, and
  // its durable write is heard by that store alone.
  EXPECT_EQ(a.db->get_config().value().machine_id, "machine-a");
  EXPECT_EQ(a.flushes, 1);
  EXPECT_EQ(b.flushes, 0);
  EXPECT_EQ(b.db->get_config().value().machine_id, "machine-b");
  EXPECT_EQ(a.flushes, 1);
  EXPECT_EQ(b.flushes, 1);

  ASSERT_TRUE(a.db->reset_triggers());
  EXPECT_EQ(a.rebuilds, 1);
  EXPECT_EQ(b.rebuilds, 0);

  ASSERT_TRUE(b.db->flush());
  EXPECT_EQ(b.flushes, 2);
  EXPECT_EQ(a.flushes, 1);
}

TEST(StoreSubscribers, EverySubscriberHearsEachSuccessfulFlushUntilItsEnd) {
  CountedStore store("");
  std::atomic<int> second{0};
  Subscription also = store.db->on_flush([&] { ++second; });
  ASSERT_TRUE(store.db->flush());
  ASSERT_TRUE(store.db->flush());
  EXPECT_EQ(store.flushes, 2);
  EXPECT_EQ(second, 2);

  also.reset();
  EXPECT_FALSE(also);
  ASSERT_TRUE(store.db->flush());
  EXPECT_EQ(store.flushes, 3);
  EXPECT_EQ(second, 2);
  // A store without a machine id writes the empty one.
  EXPECT_EQ(store.db->get_config().value().machine_id, "");
}

// Thread `rebuilder` is inside the first store's callback, held there, when
// the main thread ends subscriptions: the other store's end at once, the
// first store's own only once that call has returned, and neither is
// called again.
TEST(StoreSubscribers, EndingWhileARebuildCallsOnAnotherThreadWaitsOnlyForThatCall) {
  CountedStore a("");
  CountedStore b("");
  std::promise<void> entered;
  std::promise<void> may_return;
  auto go_on = may_return.get_future().share();
  std::atomic<bool> returned{false};
  std::atomic<int> held_calls{0};
  Subscription held = a.db->on_triggers_rebuilt([&, go_on](std::span<const TriggerEntry>) {
    if (++held_calls == 1) {
      entered.set_value();
      go_on.wait();
    }
    std::this_thread::sleep_for(20ms);  // the end must wait out the whole call
    returned = true;
  });
  std::thread rebuilder([&] { ASSERT_TRUE(a.db->reset_triggers()); });
  entered.get_future().wait();

  b.rebuilt.reset();
  ASSERT_TRUE(b.db->reset_triggers());
  EXPECT_EQ(b.rebuilds, 0);

  auto ended = std::async(std::launch::async, [&] { held.reset(); });
  EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout);
  may_return.set_value();
  ended.get();
  EXPECT_TRUE(returned);
  rebuilder.join();

  ASSERT_TRUE(a.db->reset_triggers());
  EXPECT_EQ(held_calls, 1);
  EXPECT_EQ(a.rebuilds, 2);
}

// Whatever a callback reaches is gone right after its subscription ends:
// with flushes and rebuilds on other threads throughout, no callback ever
// runs after its end.
TEST(StoreSubscribers, NoCallComesAfterTheEndWhileOtherThreadsFlushAndRebuild) {
  CountedStore store("");
  std::atomic<bool> stop{false};
  std::atomic<int> late_calls{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      while (!stop) ASSERT_TRUE(store.db->reset_triggers());
    });
    callers.emplace_back([&] {
      while (!stop) ASSERT_TRUE(store.db->flush());
    });
  }
  for (int round = 0; round < 200; ++round) {
    // Stands for what the callbacks reach, through their whole call.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    const auto use = [alive, &late_calls] {
      for (int i = 0; i < 3; ++i) {
        if (!*alive) ++late_calls;
        std::this_thread::yield();
      }
    };
    Subscription rebuilt =
        store.db->on_triggers_rebuilt([use](std::span<const TriggerEntry>) { use(); });
    Subscription flushed = store.db->on_flush(use);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    rebuilt.reset();
    flushed.reset();
    *alive = false;
  }
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(late_calls, 0);
}

TEST(StoreSubscribers, ACallbackMayEndItsOwnSubscription) {
  CountedStore store("");
  int calls = 0;
  Subscription once;
  once = store.db->on_flush([&] {
    ++calls;
    once.reset();
  });
  ASSERT_TRUE(store.db->flush());
  ASSERT_TRUE(store.db->flush());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(store.flushes, 2);
}

TEST(StoreSubscribers, ASubscriptionMayOutliveItsStore) {
  auto store = std::make_unique<CountedStore>("");
  Subscription kept = store->db->on_flush([] {});
  Subscription moved = std::move(store->rebuilt);
  store.reset();
  kept.reset();
  moved = Subscription();
  EXPECT_FALSE(kept);
  EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace tvl_db
