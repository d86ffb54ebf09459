#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

TEST(SingleInstance, SecondStartHandsOverArgumentsToTheFirst) {
  tvl_testing::TempDir dir;
  const auto socket = dir / "tavrel.sock";
  std::promise<SecondInstance> received;

  SingleInstance first(socket);
  auto primary = first.acquire({"tavrel"}, "/", [&](SecondInstance s) { received.set_value(s); });
  ASSERT_TRUE(primary.has_value()) << primary.error();
  EXPECT_EQ(*primary, SingleInstance::Outcome::Primary);

  SingleInstance second(socket);
  const std::vector<std::string> args = {"tavrel", "tavrel://search?q=a b", "", "ünïcode"};
  auto handed = second.acquire(args, "/home/user", nullptr);
  ASSERT_TRUE(handed.has_value()) << handed.error();
  EXPECT_EQ(*handed, SingleInstance::Outcome::HandedOver);

  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto got = future.get();
  EXPECT_EQ(got.args, args);
  EXPECT_EQ(got.cwd, "/home/user");
}

TEST(SingleInstance, StaleSocketOfACrashedInstanceIsReplaced) {
  tvl_testing::TempDir dir;
  const auto socket = dir / "tavrel.sock";
  {
    // A leftover socket file with nobody holding the lock.
    std::ofstream(socket.string()) << "stale";
  }
  SingleInstance first(socket);
  auto outcome = first.acquire({}, "/", [](SecondInstance) {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, AfterTheFirstEndsTheNextStartIsFirstAgain) {
  tvl_testing::TempDir dir;
  const auto socket = dir / "tavrel.sock";
  {
    SingleInstance first(socket);
    ASSERT_EQ(first.acquire({}, "/", [](SecondInstance) {}).value(), SingleInstance::Outcome::Primary);
  }
  SingleInstance next(socket);
  ASSERT_EQ(next.acquire({}, "/", [](SecondInstance) {}).value(), SingleInstance::Outcome::Primary);
}

}  // namespace
}  // namespace shell
