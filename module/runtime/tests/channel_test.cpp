#include "tvl_runtime/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tvl_runtime {
namespace {

TEST(Channel, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  Channel<int> ch(16);  // small capacity so producers really wait
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.send(p * kPerProducer + i));
    });
  }
  std::mutex m;
  std::vector<int> received;
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      while (auto v = ch.recv()) {
        std::lock_guard lock(m);
        received.push_back(*v);
      }
    });
  }
  for (auto& t : producers) t.join();
  ch.close();
  for (auto& t : consumers) t.join();
  std::sort(received.begin(), received.end());
  ASSERT_EQ(received.size(), static_cast<size_t>(kProducers * kPerProducer));
  for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(received[i], i);
}

TEST(Channel, OrderIsKeptForOneProducer) {
  Channel<int> ch;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) ch.send(i);
    ch.close();
  });
  int expected = 0;
  while (auto v = ch.recv()) EXPECT_EQ(*v, expected++);
  producer.join();
  EXPECT_EQ(expected, 1000);
}

TEST(Channel, CloseWakesWaitersAndRefusesSends) {
  Channel<std::string> ch(1);
  ASSERT_TRUE(ch.send("queued"));
  EXPECT_FALSE(ch.try_send("full"));
  std::thread blocked_sender([&] { EXPECT_FALSE(ch.send("after close")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ch.close();
  blocked_sender.join();
  EXPECT_FALSE(ch.send("late"));
  // What was queued before the close is still delivered.
  EXPECT_EQ(ch.recv(), "queued");
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.recv_for(std::chrono::milliseconds(1)), std::nullopt);
}

TEST(Channel, RecvForTimesOutWhenEmpty) {
  Channel<int> ch;
  EXPECT_EQ(ch.recv_for(std::chrono::milliseconds(10)), std::nullopt);
  EXPECT_FALSE(ch.closed());
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace tvl_runtime
