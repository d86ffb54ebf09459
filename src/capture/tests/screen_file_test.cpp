// The screen as the MCP tools take it: the monitor under the pointer as a
// PNG only its user may read, under a new unguessable name each time, and
// no file at all when it cannot be written.
#include "tavrel_lib/capture/screen_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "pasteboard/pasteboard.h"
#include "pixgrab/headless_screens.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::screen_file {
namespace {

struct Fixture {
  Fixture() {
    screens->set_monitors({{.id = 1, .name = "a", .width = 4, .height = 2, .is_primary = true},
                           {.id = 2, .name = "b", .x = 4, .width = 3, .height = 2}});
    screens->set_pixel(1, 0, 0, 0x11111111);
    screens->set_pixel(2, 2, 1, 0x22334455);
  }
  std::shared_ptr<pixgrab::HeadlessScreens> screens = std::make_shared<pixgrab::HeadlessScreens>();
  std::shared_ptr<scap_wrapper::ScreenCapturePermission> permission =
      std::make_shared<scap_wrapper::ScreenCapturePermission>([s = screens] { return s->monitors(); });
  scap_wrapper::MonitorRegistry registry{screens, permission};
  tvl_testing::TempDir dir;
};

pasteboard::Image read_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return pasteboard::decode_png(bytes).value_or(pasteboard::Image{});
}

TEST(CaptureScreenToPng, TheMonitorUnderThePointerElseThePrimary) {
  Fixture f;
  struct Case {
    const char* name;
    pixgrab::Point pointer;
    std::uint32_t width;
    std::size_t pixel;  // the set pixel's offset
    std::uint8_t red;
  } const cases[] = {
      {"under the pointer", {5.5, 1}, 3, (1 * 3 + 2) * 4, 0x22},
      {"off every monitor", {-100, -100}, 4, 0, 0x11},
  };
  std::set<std::filesystem::path> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.screens->set_pointer(c.pointer);
    const auto file = capture_screen_to_png(f.registry, f.dir.path());
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->width, c.width);
    EXPECT_EQ(file->height, 2u);
    EXPECT_EQ(file->path.parent_path(), f.dir.path());
    EXPECT_TRUE(std::regex_match(file->path.filename().string(), std::regex("screenshot_[0-9]+_[0-9a-f]{32}\\.png")))
        << file->path;
    EXPECT_EQ(std::filesystem::status(file->path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto png = read_png(file->path);
    ASSERT_EQ(png.width, c.width);
    EXPECT_EQ(png.rgba[c.pixel], c.red);
    names.insert(file->path);
  }
  EXPECT_EQ(names.size(), 2u) << "a new name each time";
}

TEST(CaptureScreenToPng, FailuresLeaveNoFile) {
  Fixture f;
  const auto missing = capture_screen_to_png(f.registry, f.dir / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to save screenshot: No such file or directory");
  f.screens->set_failure("cannot open display");
  const auto no_display = capture_screen_to_png(f.registry, f.dir.path());
  ASSERT_FALSE(no_display.has_value());
  // The monitor from the list kept a moment ago; its pixels fail.
  EXPECT_EQ(no_display.error(), "Failed to capture monitor: cannot open display");
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path()));
}

}  // namespace
}  // namespace tavrel_lib::capture::screen_file
