#include "keyhook/headless_input.h"

#include <gtest/gtest.h>

namespace keyhook {
namespace {

TEST(HeadlessInput, FedAndPostedEventsReachTheListenerMarked) {
  auto input = HeadlessInput::create();
  auto listener = input->make_listener();
  auto simulator = input->make_simulator();
  std::vector<Event> seen;
  ASSERT_TRUE(listener->listen([&](const Event& e) { seen.push_back(e); }).has_value());
  EXPECT_FALSE(listener->listen([](const Event&) {}).has_value());

  input->feed({.type = EventType::KeyPress, .key = 'a', .text = "a"});
  ASSERT_TRUE(simulator->post({.type = EventType::KeyPress, .key = 'b', .text = "b"}).has_value());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].synthetic);
  EXPECT_TRUE(seen[1].synthetic);
  ASSERT_EQ(input->posted().size(), 1u);
  EXPECT_EQ(input->posted()[0].text, "b");

  listener->stop();
  input->feed({.type = EventType::KeyPress, .key = 'c'});
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace keyhook
