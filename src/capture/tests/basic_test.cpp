// The pointer as the capture reads it (whole pixels, clamped), its position
// from the main display's bottom-left corner, the target monitor, and the
// windows no list shows.
#include "tavrel_lib/capture/basic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pixgrab/headless_screens.h"

namespace tavrel_lib::capture::basic {
namespace {

struct Fixture {
  Fixture() {
    // The main display on the right, 900 high; another to its left.
    screens->set_monitors({{.id = 1, .name = "main", .width = 1440, .height = 900, .is_primary = true},
                           {.id = 2, .name = "left", .x = -1920, .width = 1920, .height = 1080}});
  }
  std::shared_ptr<pixgrab::HeadlessScreens> screens = std::make_shared<pixgrab::HeadlessScreens>();
  scap_wrapper::MonitorRegistry registry{
      screens, std::make_shared<scap_wrapper::ScreenCapturePermission>([s = screens] { return s->monitors(); })};
};

TEST(CursorPositionForCapture, WholePixelsFromTheMainDisplaysBottomLeft) {
  const double nan = std::nan("");
  struct Case {
    pixgrab::Point pointer;
    double x, y;
    std::uint32_t monitor;
  } const cases[] = {
      {{100.7, 0}, 100, 900, 1},         // fractions cut; the top edge is the height
      {{100, 899.9}, 100, 1, 1},
      {{-100.7, 10}, -100, 890, 2},      // left of the main display: negative x
      {{nan, nan}, 0, 900, 1},
      {{3e9, -3e9}, 2147483647, 900.0 + 2147483648.0, 1},  // clamped; off every monitor: the primary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pointer.x << "," << c.pointer.y);
    Fixture f;
    f.screens->set_pointer(c.pointer);
    const auto position = get_cursor_position_for_capture(f.registry);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ((*position)[0], c.x);
    EXPECT_EQ((*position)[1], c.y);
    EXPECT_EQ(resolve_target_monitor(f.registry)->id, c.monitor);
  }
  Fixture f;
  f.screens->set_failure("cannot open display");
  EXPECT_FALSE(get_cursor_position_for_capture(f.registry).has_value());
  EXPECT_EQ(resolve_target_monitor(f.registry).error(), "Failed to get monitors: cannot open display");
}

}  // namespace
}  // namespace tavrel_lib::capture::basic
