// Captures to files: the LZ4 file holds the monitor's, the rectangle's or
// the window's pixels, the rectangle taken in points with the monitor's
// scale.
#include "tavrel_lib/capture/capture_files.h"

#include <gtest/gtest.h>

#include "pixgrab/headless_screens.h"
#include "tavrel_lib/capture/background_files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::basic {
namespace {

std::uint32_t colour(std::uint32_t x, std::uint32_t y) { return 0x10000000u * (x + 1) + 0x100000u * (y + 1) + 0xff; }

struct Fixture {
  explicit Fixture(double scale = 1.0) {
    // A second monitor 8 × 4 pixels to the right, every pixel its own.
    screens->set_monitors({{.id = 1, .name = "a", .width = 4, .height = 2, .is_primary = true},
                           {.id = 7, .name = "b", .x = 4, .width = 8, .height = 4, .scale_factor = scale}});
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) screens->set_pixel(7, x, y, colour(x, y));
    }
    files.captures_dir = [this] { return ensure_captures_dir(dir.path() / "captures"); };
    files.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(42)); };
  }
  // The pixels of the second monitor's rectangle, as the port stores them.
  std::vector<std::uint8_t> expected(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    const auto whole = screens->capture_monitor(7);
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = top; y < top + h; ++y) {
      const auto* row = whole->rgba.data() + (std::size_t{y} * 8 + left) * 4;
      out.insert(out.end(), row, row + std::size_t{w} * 4);
    }
    return out;
  }
  std::shared_ptr<pixgrab::HeadlessScreens> screens = std::make_shared<pixgrab::HeadlessScreens>();
  std::shared_ptr<scap_wrapper::ScreenCapturePermission> permission =
      std::make_shared<scap_wrapper::ScreenCapturePermission>([s = screens] { return s->monitors(); });
  scap_wrapper::MonitorRegistry registry{screens, permission};
  tvl_testing::TempDir dir;
  CaptureFiles files;
};

TEST(CaptureFiles, MonitorAndWindowFilesHoldTheirPixels) {
  Fixture f;
  const auto monitor = capture_monitor(f.registry, 7, f.files);
  ASSERT_TRUE(monitor.has_value()) << monitor.error();
  EXPECT_EQ(*monitor, (CaptureResult{8, 4, (f.dir.path() / "captures" / "capture_42.lz4").string()}));
  EXPECT_EQ(read_background_lz4(monitor->path)->pixels, f.expected(0, 0, 8, 4));
  EXPECT_EQ(to_json_text(*monitor), R"({"width":8,"height":4,"path":")" + monitor->path + R"("})");
  EXPECT_EQ(capture_monitor(f.registry, 4242, f.files).error(), "Monitor not found: 4242");

  pixgrab::Image window{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  f.screens->set_window_image(0x2a00001, window);
  const auto file = capture_window(f.registry, 0x2a00001, f.files);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(std::filesystem::path(file->path).filename(), "window_42.lz4");
  EXPECT_EQ(read_background_lz4(file->path)->pixels, window.rgba);
  EXPECT_EQ(capture_window(f.registry, 4711, f.files).error(), "Window not found: 4711");

  f.screens->set_pointer({6, 1});
  const auto full = capture_fullscreen(f.registry, f.files);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->width, 8u);
}

TEST(CaptureFiles, TheRegionIsTakenInPointsWithTheMonitorsScale) {
  struct Case {
    double scale;
    tvl_models::Region region;  // points of the desktop
    std::uint32_t left, top, width, height;  // pixels of the monitor
  } const cases[] = {
      {1.0, {5, 1, 3, 2}, 1, 1, 3, 2},
      // At scale 2 the same points are twice the pixels.
      {2.0, {5, 1, 2, 1}, 2, 2, 4, 2},
      // Cut at the monitor's edge.
      {1.0, {10, 2, 50, 50}, 6, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    Fixture f(c.scale);
    const auto file = capture_region(f.registry, c.region, f.files);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(std::filesystem::path(file->path).filename(), "region_42.lz4");
    EXPECT_EQ(file->width, c.width);
    EXPECT_EQ(file->height, c.height);
    EXPECT_EQ(read_background_lz4(file->path)->pixels, f.expected(c.left, c.top, c.width, c.height));
  }
  // A region that keeps no pixel is an error, not an empty file.
  Fixture f;
  const auto empty = capture_region(f.registry, {5, 1, 0, 2}, f.files);
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().starts_with("Invalid capture region: ")) << empty.error();
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "captures" / "region_42.lz4"));
}

}  // namespace
}  // namespace tavrel_lib::capture::basic
