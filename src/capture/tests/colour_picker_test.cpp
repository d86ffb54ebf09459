// The colour picker: the colour under the pointer, its first sample always
// told and then only changes, and a restart that leaves one sampler.
#include "tavrel_lib/capture/colour_picker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "pixgrab/headless_screens.h"
#include "tvl_testing/eventually.h"

namespace tavrel_lib::capture::color_picker {
namespace {

using namespace std::chrono_literals;

// The in-memory screens, counting the whole-monitor images they give.
struct CountingScreens : pixgrab::HeadlessScreens {
  std::expected<pixgrab::Image, std::string> capture_monitor(std::uint32_t id) override {
    ++whole_monitors;
    return HeadlessScreens::capture_monitor(id);
  }
  std::atomic<int> whole_monitors{0};
};

TEST(ColourPicker, TheColourUnderThePointerLeftOfTheMainDisplay) {
  auto screens = std::make_shared<CountingScreens>();
  screens->set_monitors({{.id = 1, .name = "main", .width = 800, .height = 600, .is_primary = true},
                         {.id = 2, .name = "left", .x = -640, .width = 640, .height = 480}});
  scap_wrapper::MonitorRegistry registry{
      screens, std::make_shared<scap_wrapper::ScreenCapturePermission>([s = screens] { return s->monitors(); })};
  screens->set_pixel(2, 635, 10, 0xFF0000FFu);
  screens->set_pointer({-5, 10});
  EXPECT_EQ(sample_cursor_pixel(registry), (PixelSample{"#FF0000", -5, 10}));
  screens->set_pixel(1, 7, 8, 0x1A2B3CFFu);
  screens->set_pointer({7.9, 8.2});
  EXPECT_EQ(sample_cursor_pixel(registry), (PixelSample{"#1A2B3C", 7, 8}));
  screens->set_pointer({5000, 10});
  EXPECT_FALSE(sample_cursor_pixel(registry));
  // Each sample reads its one pixel, on the monitor at the origin and
  // beside it alike.
  EXPECT_EQ(screens->whole_monitors.load(), 0);
}

struct Picker : ::testing::Test {
  Picker() {
    picker = std::make_shared<ColourPicker>(ColourPickerPorts{
        .permitted = [this] { return permitted.load(); },
        .sample = [this]() -> std::expected<PixelSample, std::string> {
          const std::lock_guard lock(mutex);
          sampled_by.insert(std::this_thread::get_id());
          if (failing) return std::unexpected(std::string("no pixel"));
          return PixelSample{hex, x, 0};
        },
        .emit = [this](const PixelSample& s) {
          const std::lock_guard lock(mutex);
          told.push_back(s);
        },
        .interval = 5ms});
  }
  ~Picker() override {
    picker->stop_color_picker();
    tvl_testing::eventually([&] { return picker->samplers() == 0; }, 5s);
  }
  std::size_t told_count() {
    const std::lock_guard lock(mutex);
    return told.size();
  }
  std::atomic<bool> permitted{true};
  std::mutex mutex;
  std::string hex = "#FF0000";
  std::int32_t x = -3;
  bool failing = false;
  std::vector<PixelSample> told;
  std::set<std::thread::id> sampled_by;
  std::shared_ptr<ColourPicker> picker;
};

TEST_F(Picker, TheFirstColourIsToldThenOnlyChanges) {
  permitted = false;
  EXPECT_EQ(picker->start_color_picker().error(), kPermissionText);
  EXPECT_EQ(picker->samplers(), 0);
  permitted = true;
  ASSERT_TRUE(picker->start_color_picker());
  ASSERT_TRUE(tvl_testing::eventually([&] { return told_count() == 1; }, 5s));
  {
    // The same colour elsewhere, and failed samples: nothing more.
    const std::lock_guard lock(mutex);
    x = 40;
    failing = true;
  }
  std::this_thread::sleep_for(60ms);
  {
    const std::lock_guard lock(mutex);
    failing = false;
  }
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(told_count(), 1u);
  {
    const std::lock_guard lock(mutex);
    hex = "#00FF00";
  }
  ASSERT_TRUE(tvl_testing::eventually([&] { return told_count() == 2; }, 5s));
  EXPECT_EQ(picker->get_pixel_color(), "#00FF00,40,0");
  const std::lock_guard lock(mutex);
  EXPECT_EQ(told[0], (PixelSample{"#FF0000", -3, 0}));
  EXPECT_EQ(told[1], (PixelSample{"#00FF00", 40, 0}));
}

TEST_F(Picker, AStopAndAStartAtOnceLeaveOneSampler) {
  ASSERT_TRUE(picker->start_color_picker());
  ASSERT_TRUE(tvl_testing::eventually([&] { return told_count() >= 1; }, 5s));
  for (int round = 0; round < 20; ++round) {
    picker->stop_color_picker();
    ASSERT_TRUE(picker->start_color_picker());
  }
  {
    const std::lock_guard lock(mutex);
    sampled_by.clear();
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(tvl_testing::eventually([&] { return picker->samplers() == 1; }, 5s)) << picker->samplers();
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(sampled_by.size(), 1u);
  }
  // A start while one runs starts nothing.
  EXPECT_TRUE(picker->start_color_picker());
  EXPECT_EQ(picker->samplers(), 1);
}

}  // namespace
}  // namespace tavrel_lib::capture::color_picker
