#include "pixgrab/headless_screens.h"

#include <gtest/gtest.h>

namespace pixgrab {
namespace {

TEST(HeadlessScreens, PixelsSetAreCapturedAndUnknownMonitorIsAnError) {
  HeadlessScreens screens;
  screens.set_monitors({{.id = 7, .name = "a", .width = 4, .height = 2, .is_primary = true}});
  screens.set_pixel(7, 3, 1, 0x11223344);
  screens.set_pixel(7, 4, 0, 0xffffffff);  // outside: ignored
  auto image = screens.capture_monitor(7);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->rgba.size(), 4u * 2u * 4u);
  const std::size_t at = (1 * 4 + 3) * 4;
  EXPECT_EQ(image->rgba[at], 0x11);
  EXPECT_EQ(image->rgba[at + 3], 0x44);
  EXPECT_EQ(image->rgba[3], 0xff);  // untouched pixels are opaque black
  EXPECT_EQ(image->rgba[0], 0x00);
  auto missing = screens.capture_monitor(8);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "no monitor with id 8");
}

}  // namespace
}  // namespace pixgrab
