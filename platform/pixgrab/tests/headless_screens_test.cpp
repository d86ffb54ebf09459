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

// A region is cut out of the monitor's pixels; one reaching past the
// monitor is refused with the text the user is shown. Windows answer the
// image a test gave them until they are gone.
TEST(HeadlessScreens, RegionsAndWindows) {
  HeadlessScreens screens;
  screens.set_monitors({{.id = 3, .name = "a", .x = 960, .width = 4, .height = 3, .is_primary = true}});
  screens.set_pixel(3, 2, 1, 0x0a0b0c0d);
  const auto region = screens.capture_region(3, 2, 1, 2, 2);
  ASSERT_TRUE(region.has_value()) << region.error();
  EXPECT_EQ(region->width, 2u);
  EXPECT_EQ(region->rgba.size(), 2u * 2u * 4u);
  EXPECT_EQ(region->rgba[0], 0x0a);
  EXPECT_EQ(region->rgba[3], 0x0d);
  EXPECT_TRUE(screens.capture_region(3, 0, 0, 4, 3).has_value());
  const auto past = screens.capture_region(3, 1, 0, 4, 3);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), "Invalid capture region: Region (1, 0, 4, 3) is outside monitor bounds (960, 0, 4, 3)");

  EXPECT_EQ(screens.capture_window(77).error(), "Window not found");
  screens.set_window_image(77, {1, 1, {1, 2, 3, 4}});
  EXPECT_EQ(screens.capture_window(77)->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  screens.remove_window(77);
  EXPECT_EQ(screens.capture_window(77).error(), "Window not found");
  screens.set_failure("cannot open display");
  EXPECT_EQ(screens.monitors().error(), "cannot open display");
}

}  // namespace
}  // namespace pixgrab
