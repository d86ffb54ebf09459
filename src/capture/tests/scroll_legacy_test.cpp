// The older automatic capture: its stop test, its key script kept as the
// text it was, and whole runs over a page that Alt+Down scrolls.
#include <gtest/gtest.h>

#include <fstream>

#include "scroll_page.h"
#include "tavrel_lib/capture/scroll_capture.h"
#include "tvl_image/picture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::scroll {
namespace {

using testing::make_page;
using testing::rows_of;

TEST(LegacyScroll, TheStopTestComparesTheFarQuarter) {
  const RgbaImage page = make_page(200, 800);
  const RgbaImage top = rows_of(page, 0, 64);
  RgbaImage near_end_changed = top;  // only the first three quarters differ
  for (std::size_t i = 0; i < std::size_t{200} * 48 * 4; ++i) near_end_changed.pixels[i] ^= 0x33;
  RgbaImage far_end_changed = top;
  for (std::size_t i = std::size_t{200} * 48 * 4; i < far_end_changed.pixels.size(); ++i) far_end_changed.pixels[i] ^= 0x33;
  struct Case {
    const char* name;
    RgbaImage a, b;
    ScrollDirection direction;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"the same", top, top, ScrollDirection::kVertical, true},
      {"scrolled", top, rows_of(page, 30, 64), ScrollDirection::kVertical, false},
      {"changed above the strip", top, near_end_changed, ScrollDirection::kVertical, true},
      {"changed in the strip", top, far_end_changed, ScrollDirection::kVertical, false},
      {"4 rows: a strip of one row has no window", rows_of(page, 0, 4), rows_of(page, 300, 4), ScrollDirection::kVertical,
       true},
      {"horizontal looks at the right quarter", top, near_end_changed, ScrollDirection::kHorizontal, false},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_scroll_stopped(c.a.view(), c.b.view(), c.direction), c.stopped) << c.name;
}

TEST(LegacyScroll, TheScriptIsKeptAsItsTextAndReadAsFivePresses) {
  const std::string_view script = legacy_scroll_script();
  EXPECT_EQ(script.size(), 273u);
  EXPECT_TRUE(script.starts_with("\n                    tell application \"System Events\"\n"));
  EXPECT_TRUE(script.ends_with("end tell\n                "));
  const auto presses = parse_key_script(script);
  ASSERT_TRUE(presses.has_value()) << presses.error();
  const ScriptPress down{keyhook::Key::DownArrow, true, std::chrono::milliseconds(50)};
  EXPECT_EQ(*presses, std::vector<ScriptPress>(5, down));
  EXPECT_EQ(parse_key_script("repeat 2 times\nkey code 126\nend repeat"),
            std::unexpected(std::string("line 2: unknown key code 126")));
  EXPECT_EQ(parse_key_script("repeat 2 times\nkey code 125"), std::unexpected(std::string("repeat without end repeat")));
}

struct LegacyRig {
  LegacyRig() : screen(make_page(320, 1000), 300, 40, 20) {
    ScrollPorts p = testing::fake_ports(screen, rec, dir.path(), false);
    p.sleep = [](std::chrono::milliseconds) {};
    capture = std::make_unique<ScrollCapture>(std::move(p));
  }
  tvl_testing::TempDir dir;
  testing::Recorder rec;
  testing::FakeScreen screen;
  std::unique_ptr<ScrollCapture> capture;
};

tvl_models::ScrollCaptureConfig config(std::uint32_t max_scrolls) {
  return {Region{0, 0, 320, 300}, 0, 0, max_scrolls, std::nullopt, std::nullopt, ScrollDirection::kVertical};
}

TEST(LegacyScroll, ARunScrollsToTheEndAndWritesThePage) {
  LegacyRig rig;
  const auto result = rig.capture->auto_scroll_capture(config(100));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, (rig.dir.path() / "scroll_1700000000000.png").string());
  EXPECT_EQ(result->width, 320u);
  EXPECT_EQ(result->height, 1000u);
  EXPECT_EQ(rig.screen.offset(), rig.screen.max_offset());
  EXPECT_EQ(rig.rec.hides.load(), 1);
  EXPECT_EQ(rig.rec.restores.load(), 1);
  // A step is five presses of 20 rows: 700 rows take seven, and one more
  // finds nothing changed.
  const auto posted = rig.screen.posted();
  const auto downs = std::ranges::count(posted, keyhook::HookEventKind{keyhook::KeyPress{keyhook::Key::DownArrow}});
  EXPECT_EQ(downs, 8 * 5);
  EXPECT_EQ(posted.front(), (keyhook::HookEventKind{keyhook::MouseMove{160, 150}}));

  std::ifstream in(result->path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto picture = tvl_image::load(bytes, tvl_image::ImageFormat::Png);
  ASSERT_TRUE(picture.has_value());
  const auto rgba = tvl_image::to_rgba8(*picture);
  EXPECT_LT(testing::differing_share(RgbaImage{rgba.width, rgba.height, rgba.rgba}, rig.screen.page()), 0.01);
}

TEST(LegacyScroll, LimitsAndFailures) {
  {
    LegacyRig rig;
    EXPECT_EQ(rig.capture->auto_scroll_capture(config(0)), std::unexpected(std::string("No frames captured")));
    EXPECT_EQ(rig.rec.hides.load(), 1) << "the overlay is put away first";
  }
  {
    LegacyRig rig;
    const auto one = rig.capture->auto_scroll_capture(config(1));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->height, 300u) << "one frame, no scroll step";
    EXPECT_EQ(rig.screen.offset(), 0u);
  }
  {
    LegacyRig rig;
    rig.screen.fail_grabs(GrabError{false, "display gone"});
    EXPECT_EQ(rig.capture->auto_scroll_capture(config(5)), std::unexpected(std::string("Capture failed: display gone")));
  }
}

}  // namespace
}  // namespace tavrel_lib::capture::scroll
