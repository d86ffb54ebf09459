// The capture's flags and the background kept in memory by token: what a
// page that takes a token gets, what a replaced token gets, and that a
// store that cannot keep the pixels hands out no token.
#include "tavrel_lib/capture/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavrel_lib::capture::session {
namespace {

SharedPixels pixels_of(std::uint32_t width, std::uint32_t height, std::uint8_t fill) {
  return std::make_shared<const std::string>(std::size_t{width} * height * 4, static_cast<char>(fill));
}

TEST(BackgroundMemory, TakeAnswersTheStoredTokenAndRefusesOthers) {
  CaptureState state;
  EXPECT_EQ(state.take_capture_background_memory(5).error(), "No capture background in memory");
  EXPECT_FALSE(state.peek_capture_background_memory());

  const auto first = state.store_capture_background_memory(2, 1, pixels_of(2, 1, 7));
  const auto second = state.store_capture_background_memory(2, 1, pixels_of(2, 1, 9));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_NE(*second, 0u);
  EXPECT_LE(*second, CaptureState::kTokenMask);

  // The first token was replaced: refused, named against the current one.
  EXPECT_EQ(state.take_capture_background_memory(*first).error(),
            "Capture background token mismatch: expected " + std::to_string(*second) + ", got " +
                std::to_string(*first));
  EXPECT_FALSE(state.get_capture_background_memory(*first));
  EXPECT_EQ(state.last_served_token(), 0u);

  // The current one is served, twice over, each a copy of its own.
  for (int i = 0; i < 2; ++i) {
    const auto taken = state.take_capture_background_memory(*second);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->width, 2u);
    EXPECT_EQ(taken->pixels, std::vector<std::uint8_t>(8, 9));
    EXPECT_EQ(state.last_served_token(), *second);
  }
  // Get and peek share the stored bytes and mark nothing.
  state.mark_served(0);
  const auto shared = state.get_capture_background_memory(*second);
  const auto peeked = state.peek_capture_background_memory();
  ASSERT_TRUE(shared && peeked);
  EXPECT_EQ(shared->pixels.get(), peeked->pixels.get());
  EXPECT_EQ(state.last_served_token(), 0u);
}

TEST(BackgroundMemory, PixelsThatDoNotMatchTheirSizeGetNoToken) {
  CaptureState state;
  const auto good = state.store_capture_background_memory(2, 1, pixels_of(2, 1, 1));
  ASSERT_TRUE(good);
  struct Case {
    std::uint32_t width, height;
    SharedPixels pixels;
  } const cases[] = {
      {3, 1, pixels_of(2, 1, 0)},  // short of the size it claims
      {0, 1, pixels_of(0, 1, 0)},  // empty image
      {2, 1, nullptr},             // nothing at all
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(state.store_capture_background_memory(c.width, c.height, c.pixels)) << c.width << "x" << c.height;
  }
  // What was there stays the one served.
  EXPECT_EQ(state.current_token(), *good);
  EXPECT_TRUE(state.take_capture_background_memory(*good));
}

TEST(BackgroundMemory, ATakeCopiesWithoutHoldingOffTheNextStore) {
  // A big background taken while the next capture stores: the store never
  // waits for the copy, and the copy is of the background it asked for.
  CaptureState state;
  const auto big = state.store_capture_background_memory(2048, 2048, pixels_of(2048, 2048, 3));
  ASSERT_TRUE(big);
  std::atomic<bool> stored{false};
  std::thread next([&] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(state.store_capture_background_memory(1, 1, pixels_of(1, 1, 4)));
    stored = true;
  });
  const auto taken = state.take_capture_background_memory(*big);
  next.join();
  EXPECT_TRUE(stored);
  if (taken) EXPECT_EQ(taken->pixels.size(), 2048u * 2048 * 4);
  else EXPECT_NE(taken.error().find("token mismatch"), std::string::npos);
}

TEST(CaptureFlags, EndingACaptureResetsFollowButKeepsTheBackground) {
  int ended = 0;
  CaptureState state([&] { ++ended; });
  state.set_capture_active(true);
  state.set_capture_monitor(3);
  state.set_follow_suspended(true);
  EXPECT_EQ(state.next_follow_generation(), 1u);
  EXPECT_EQ(state.next_follow_generation(), 2u);
  const auto token = state.store_capture_background_memory(1, 1, pixels_of(1, 1, 0));
  state.set_session(CaptureSession{.bg_path = "/c/bg_1_1.lz4", .width = 10, .height = 10});
  EXPECT_EQ(state.capture_monitor_id(), 4u);
  EXPECT_EQ(ended, 0);

  state.set_capture_active(false);
  EXPECT_FALSE(state.capture_active());
  EXPECT_EQ(state.capture_monitor_id(), 0u);
  EXPECT_EQ(state.follow_generation(), 0u);
  EXPECT_FALSE(state.follow_suspended());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(state.current_token(), *token);
  EXPECT_TRUE(state.session());
  // A new capture's first switch is generation 1 again.
  state.set_capture_active(true);
  EXPECT_EQ(state.next_follow_generation(), 1u);
}

TEST(CaptureFlags, OfTwoChecksThatSawOneGenerationOnlyOneSwitches) {
  CaptureState state;
  state.set_capture_active(true);
  std::atomic<int> won{0};
  std::vector<std::jthread> checks;
  const std::uint64_t seen = state.follow_generation();
  for (int i = 0; i < 2; ++i) {
    checks.emplace_back([&] {
      if (state.claim_follow_generation(seen, seen + 1)) ++won;
    });
  }
  checks.clear();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(state.follow_generation(), 1u);
}

}  // namespace
}  // namespace tavrel_lib::capture::session
