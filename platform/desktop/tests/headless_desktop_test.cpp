#include "desktop/headless_desktop.h"

#include <gtest/gtest.h>

namespace desktop {
namespace {

TEST(HeadlessPasteboard, ChangeCountGrowsWithEveryWrite) {
  HeadlessPasteboard board;
  EXPECT_EQ(board.text().value(), std::nullopt);
  const auto before = board.change_count();
  ASSERT_TRUE(board.set_text("one").has_value());
  ASSERT_TRUE(board.set_text("one").has_value());  // same text is still a change
  EXPECT_EQ(board.change_count(), before + 2);
  EXPECT_EQ(board.text().value(), "one");
}

}  // namespace
}  // namespace desktop
