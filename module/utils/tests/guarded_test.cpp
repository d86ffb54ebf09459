#include "orvane_utils/guarded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane_utils {
namespace {

TEST(Guarded, AFailedUpdateBreaksItForGood) {
  Guarded<std::string> slot(std::string("first"));
  EXPECT_EQ(slot.read(), "first");
  EXPECT_TRUE(slot.store("second"));
  EXPECT_EQ(slot.read(), "second");

  // The update throws half way: the value may be torn, so nobody sees it.
  EXPECT_THROW(slot.update([](std::string& v) {
    v = "torn";
    throw std::runtime_error("failed mid-update");
  }),
               std::runtime_error);
  EXPECT_TRUE(slot.broken());
  EXPECT_EQ(slot.read(), "");
  EXPECT_FALSE(slot.store("third"));
  bool ran = false;
  EXPECT_FALSE(slot.update([&](std::string&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(slot.read(), "");
}

TEST(Guarded, UpdatesFromManyThreadsAreNotLost) {
  Guarded<std::uint64_t> count;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) count.update([](std::uint64_t& v) { ++v; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count.read(), 4000u);
  EXPECT_FALSE(count.broken());
}

}  // namespace
}  // namespace orvane_utils
