// The monitor registry and the capture primitives over a fake screens port
// and fake clocks: how often the monitors are listed, which monitor a point
// or a remembered id finds, and the crop that stands in for a region
// capture, with its session-long memory of failures.
#include "tavrel_lib/capture/monitor_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "tvl_testing/log_capture.h"

namespace tavrel_lib::capture::scap_wrapper {
namespace {

using pixgrab::Image;
using pixgrab::Monitor;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Monitors a test sets, counted listings, and whole-monitor images of a
// set size whose pixel at (x, y) reads x, y, x + y, 255 (low bytes).
class FakeScreens : public pixgrab::Screens {
 public:
  std::expected<std::vector<Monitor>, std::string> monitors() override {
    ++listings;
    if (failure) return std::unexpected(*failure);
    return list;
  }
  std::expected<Image, std::string> capture_monitor(std::uint32_t id) override {
    ++whole_captures;
    if (capture_failure) return std::unexpected(*capture_failure);
    (void)id;
    Image image{image_width, image_height, std::vector<std::uint8_t>(std::size_t{image_width} * image_height * 4)};
    for (std::uint32_t y = 0; y < image_height; ++y) {
      for (std::uint32_t x = 0; x < image_width; ++x) {
        auto* p = image.rgba.data() + (std::size_t{y} * image_width + x) * 4;
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(x + y);
        p[3] = 255;
      }
    }
    return image;
  }
  std::expected<Image, std::string> capture_region(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t width,
                                                   std::uint32_t height) override {
    ++region_captures;
    if (region_failure) return std::unexpected(*region_failure);
    if (region_empty) return Image{};
    return Image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 7)};
  }
  std::expected<Image, std::string> capture_window(std::uint64_t) override {
    return std::unexpected(std::string(pixgrab::kWindowNotFound));
  }
  std::expected<pixgrab::Point, std::string> pointer() override { return pixgrab::Point{}; }
  void set_content_protected(std::uint64_t, bool) override {}

  std::vector<Monitor> list{{.id = 1, .name = "Display #0", .width = 1440, .height = 900, .is_primary = true}};
  std::optional<std::string> failure;
  std::optional<std::string> capture_failure;
  std::optional<std::string> region_failure;
  bool region_empty = false;
  std::uint32_t image_width = 1440;
  std::uint32_t image_height = 900;
  int listings = 0;
  int whole_captures = 0;
  int region_captures = 0;
};

struct Fixture {
  Fixture() {
    auto permission = std::make_shared<ScreenCapturePermission>([this] { return screens->monitors(); },
                                                                [this] { return steady; });
    registry = std::make_unique<MonitorRegistry>(
        screens, permission,
        MonitorRegistry::Options{.steady = [this] { return steady; },
                                 .wall = [this] { return wall; },
                                 .background = [this](std::function<void()> work) { jobs.push_back(std::move(work)); }});
  }
  // Runs the background jobs queued so far on a thread of their own, as
  // the program does.
  void run_jobs() {
    auto queued = std::move(jobs);
    jobs.clear();
    for (auto& job : queued) std::thread(job).join();
  }

  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
  std::chrono::steady_clock::time_point steady{seconds(1000)};
  std::chrono::system_clock::time_point wall{seconds(1'700'000'000)};
  std::vector<std::function<void()>> jobs;
  std::unique_ptr<MonitorRegistry> registry;
};

TEST(MonitorRegistry, ListsOncePerTwoSecondsPerThreadAndRefreshesInTheBackgroundEverySixtySeconds) {
  Fixture f;
  ASSERT_TRUE(f.registry->get_monitors_cached().has_value());
  EXPECT_EQ(f.screens->listings, 1);
  EXPECT_EQ(f.jobs.size(), 1u) << "the first listing of the process starts a background refresh";
  f.run_jobs();
  EXPECT_EQ(f.screens->listings, 2);

  f.steady += milliseconds(1999);
  ASSERT_TRUE(f.registry->get_monitors_cached().has_value());
  EXPECT_EQ(f.screens->listings, 2) << "the thread's own list, under 2 s old";
  // Another thread lists for itself, and starts no refresh within 60 s.
  std::thread([&] { ASSERT_TRUE(f.registry->get_monitors_cached().has_value()); }).join();
  EXPECT_EQ(f.screens->listings, 3);
  EXPECT_TRUE(f.jobs.empty());

  f.steady += milliseconds(1);  // 2 s: listed again
  ASSERT_TRUE(f.registry->get_monitors_cached().has_value());
  EXPECT_EQ(f.screens->listings, 4);
  EXPECT_TRUE(f.jobs.empty());

  // Every listing counts as a refresh: exactly 60 s after the last one no
  // background refresh is due, a millisecond more after the next one is.
  f.steady += seconds(60);
  ASSERT_TRUE(f.registry->get_monitors_cached().has_value());
  EXPECT_TRUE(f.jobs.empty());
  f.steady += seconds(60) + milliseconds(1);
  ASSERT_TRUE(f.registry->get_monitors_cached().has_value());
  EXPECT_EQ(f.jobs.size(), 1u);
  // One at a time: while it has not run, no second one starts.
  f.steady += seconds(61);
  ASSERT_TRUE(f.registry->get_monitors_cached().has_value());
  EXPECT_EQ(f.jobs.size(), 1u);
}

TEST(MonitorRegistry, AFailingListingKeepsEachThreadsOlderList) {
  Fixture f;
  ASSERT_TRUE(f.registry->get_monitors_cached().has_value());
  f.screens->failure = "cannot open display";
  f.steady += seconds(600);
  const auto kept = f.registry->get_monitors_cached();
  ASSERT_TRUE(kept.has_value()) << "the thread's list, whatever its age";
  EXPECT_EQ(kept->front().id, 1u);
  std::thread([&] {
    const auto none = f.registry->get_monitors_cached();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "Failed to get monitors: cannot open display");
  }).join();
  f.screens->failure.reset();
  f.screens->list.clear();
  std::thread([&] { EXPECT_EQ(f.registry->get_monitors_cached().error(), "No monitors found"); }).join();
}

TEST(MonitorRegistry, FindsTheMonitorContainingAPointByItsTopLeftEdges) {
  const std::vector<Monitor> side_by_side{{.id = 1, .x = 0, .y = 0, .width = 1440, .height = 900},
                                          {.id = 2, .x = 1440, .y = 0, .width = 1920, .height = 1080}};
  struct Case {
    std::int32_t x, y;
    std::optional<std::uint32_t> id;
  } const cases[] = {
      {0, 0, 1},       {1439, 899, 1}, {1440, 0, 2},         {1439, 900, std::nullopt}, {3359, 1079, 2},
      {3360, 0, std::nullopt}, {-1, 0, std::nullopt}, {0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const auto hit = MonitorRegistry::find_monitor_containing(side_by_side, c.x, c.y);
    EXPECT_EQ(hit ? std::optional(hit->id) : std::nullopt, c.id);
  }
  // A monitor at the end of the 32-bit range does not wrap round.
  const std::vector<Monitor> far{{.id = 9, .x = 2'147'483'000, .y = 0, .width = 1000, .height = 10}};
  EXPECT_FALSE(MonitorRegistry::find_monitor_containing(far, -2'147'483'000, 5).has_value());
}

// The point is in display coordinates and is looked up as it is: read as
// bottom-up first, the top row of the upper of two stacked displays was
// taken for the lower one.
TEST(MonitorRegistry, APointOnStackedDisplaysFindsItsOwnDisplay) {
  Fixture f;
  f.screens->list = {{.id = 1, .x = 0, .y = 0, .width = 1440, .height = 900, .is_primary = true},
                     {.id = 2, .x = 0, .y = 900, .width = 1440, .height = 900}};
  EXPECT_EQ(f.registry->get_monitor_at_point(100, 0)->id, 1u);
  EXPECT_EQ(f.registry->get_monitor_at_point(100, 899)->id, 1u);
  EXPECT_EQ(f.registry->get_monitor_at_point(100, 900)->id, 2u);
  EXPECT_EQ(f.registry->get_monitor_at_point(100, 1799)->id, 2u);
}

TEST(MonitorRegistry, APointOnNoDisplayGivesThePrimaryWithOneWarningEveryFiveSeconds) {
  tvl_testing::LogCapture log;
  Fixture f;
  f.screens->list = {{.id = 5, .x = 1440, .y = 0, .width = 1440, .height = 900},
                     {.id = 6, .x = 0, .y = 0, .width = 1440, .height = 900}};
  const std::string warning = "[pixgrab] get_monitor_by_position: no monitor hit for (";
  EXPECT_EQ(f.registry->get_monitor_at_point(-50, -50)->id, 6u) << "the monitor at the origin, not the first";
  EXPECT_EQ(f.registry->get_monitor_at_point(-60, -50)->id, 6u);
  EXPECT_EQ(log.with(warning).size(), 1u);
  EXPECT_EQ(log.with(warning + "-50, -50), fallback to primary").size(), 1u);
  f.wall += milliseconds(4999);
  (void)f.registry->get_monitor_at_point(-50, -50);
  EXPECT_EQ(log.with(warning).size(), 1u);
  f.wall += milliseconds(1);
  (void)f.registry->get_monitor_at_point(-50, -50);
  EXPECT_EQ(log.with(warning).size(), 2u);
}

TEST(MonitorRegistry, MainDisplayHeightPrefersThePrimaryThenTheOriginThenTheFirst) {
  tvl_testing::LogCapture log;
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::int32_t height;
    const char* line;
  } const cases[] = {
      {"primary",
       {{.id = 1, .x = 0, .y = 0, .width = 10, .height = 900}, {.id = 2, .x = 10, .width = 10, .height = 700, .is_primary = true}},
       700, "[pixgrab] get_main_display_height: using is_primary monitor, height=700"},
      {"origin",
       {{.id = 1, .x = 10, .y = 0, .width = 10, .height = 900}, {.id = 2, .x = 0, .y = 0, .width = 10, .height = 800}},
       800, "[pixgrab] get_main_display_height: using (0,0) monitor, height=800"},
      {"first",
       {{.id = 1, .x = 10, .y = 5, .width = 10, .height = 600}, {.id = 2, .x = 20, .y = 5, .width = 10, .height = 500}},
       600, "[pixgrab] get_main_display_height: fallback first monitor, height=600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.screens->list = c.monitors;
    EXPECT_EQ(f.registry->get_main_display_height(), c.height);
    EXPECT_EQ(log.with(c.line).size(), 1u);
  }
  // Kept 2 s for the thread.
  Fixture f;
  EXPECT_EQ(f.registry->get_main_display_height(), 900);
  f.screens->list.front().height = 1000;
  f.steady += seconds(2);  // the list is listed anew, the height is not yet
  EXPECT_EQ(f.registry->get_main_display_height(), 1000);
}

TEST(MonitorRegistry, ARememberedMonitorIdElseThePointElseAnError) {
  tvl_testing::LogCapture log;
  Fixture f;
  f.screens->list = {{.id = 1, .x = 0, .y = 0, .width = 1440, .height = 900},
                     {.id = 2, .x = 1440, .y = 0, .width = 1440, .height = 900}};
  EXPECT_EQ(f.registry->capture_monitor_by_id(2, 0, 0)->id, 2u);
  EXPECT_TRUE(log.with("missing").empty());
  EXPECT_EQ(f.registry->capture_monitor_by_id(7, 1500, 10)->id, 2u);
  EXPECT_EQ(log.with("[pixgrab] capture monitor id=7 missing, try bounds (1500, 10)").size(), 1u);
  EXPECT_EQ(f.registry->capture_monitor_by_id(std::nullopt, 5000, 5000).error(),
            "Capture monitor not found (id=None, bounds=5000,5000)");
  EXPECT_EQ(f.registry->capture_monitor_by_id(7, -1, 3).error(), "Capture monitor not found (id=Some(7), bounds=-1,3)");
}

// The crop that stands in for a region capture: points times the scale,
// rounded, cut at the image's edge.
TEST(CaptureMonitorRegion, CropsTheWholeMonitorImageAtItsScale) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Monitor monitor;
    std::uint32_t image_width, image_height;
    std::uint32_t x, y, width, height;
    // The crop: its place in the whole image and its size; or the error.
    std::uint32_t px, py, pw, ph;
    const char* error;
  } const cases[] = {
      {"scale 2", {.id = 2, .x = 1440, .width = 1440, .height = 900, .scale_factor = 2.0}, 2880, 1800,
       10, 20, 100, 50, 20, 40, 200, 100, nullptr},
      {"cut at the right edge", {.id = 2, .x = 1440, .width = 1440, .height = 900, .scale_factor = 2.0}, 2880, 1800,
       1400, 0, 100, 10, 2800, 0, 80, 20, nullptr},
      {"starting at the edge", {.id = 2, .x = 1440, .width = 1440, .height = 900, .scale_factor = 2.0}, 2880, 1800,
       1440, 0, 10, 10, 0, 0, 0, 0, "Region (1440, 0, 10x10) is outside captured image 2880x1800 (scale=2.00)"},
      {"below the bottom", {.id = 2, .x = 1440, .width = 1440, .height = 900, .scale_factor = 2.0}, 2880, 1800,
       0, 900, 10, 10, 0, 0, 0, 0, "Region (0, 900, 10x10) is outside captured image 2880x1800 (scale=2.00)"},
      {"no width is one pixel", {.id = 2, .x = 1440, .width = 1440, .height = 900}, 1440, 900,
       5, 6, 0, 0, 5, 6, 1, 1, nullptr},
      {"a tiny scale counts as a quarter", {.id = 2, .x = 1440, .width = 1440, .height = 900, .scale_factor = 0.1},
       360, 225, 40, 40, 8, 8, 10, 10, 2, 2, nullptr},
      // A monitor without a width (its scale came out of a division by
      // it): cropped at 1, never at infinity.
      {"a zero-width monitor", {.id = 2, .x = 1440, .width = 0, .height = 900, .scale_factor = inf}, 100, 100,
       10, 10, 5, 5, 10, 10, 5, 5, nullptr},
      {"a scale that is no number", {.id = 2, .x = 1440, .width = 100, .height = 100, .scale_factor = std::nan("")},
       100, 100, 10, 10, 5, 5, 10, 10, 5, 5, nullptr},
      {"an empty image", {.id = 2, .x = 1440, .width = 1440, .height = 900}, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0,
       "Region (0, 0, 1x1) is outside captured image 0x0 (scale=1.00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.screens->list = {c.monitor};
    f.screens->image_width = c.image_width;
    f.screens->image_height = c.image_height;
    const auto crop = f.registry->capture_monitor_region(c.monitor, c.x, c.y, c.width, c.height);
    EXPECT_EQ(f.screens->region_captures, 0) << "only the monitor at the origin is asked for a region";
    if (c.error != nullptr) {
      ASSERT_FALSE(crop.has_value());
      EXPECT_EQ(crop.error(), c.error);
      continue;
    }
    ASSERT_TRUE(crop.has_value()) << crop.error();
    EXPECT_EQ(crop->width, c.pw);
    EXPECT_EQ(crop->height, c.ph);
    ASSERT_EQ(crop->rgba.size(), std::size_t{c.pw} * c.ph * 4);
    // The first and the last pixel of the crop are the whole image's.
    EXPECT_EQ(crop->rgba[0], static_cast<std::uint8_t>(c.px));
    EXPECT_EQ(crop->rgba[1], static_cast<std::uint8_t>(c.py));
    const std::size_t last = crop->rgba.size() - 4;
    EXPECT_EQ(crop->rgba[last], static_cast<std::uint8_t>(c.px + c.pw - 1));
    EXPECT_EQ(crop->rgba[last + 1], static_cast<std::uint8_t>(c.py + c.ph - 1));
  }
}

TEST(CaptureMonitorRegion, AFailedRegionCaptureIsNotTriedAgainUntilTheSessionEnds) {
  tvl_testing::LogCapture log;
  Fixture f;
  const Monitor origin = f.screens->list.front();
  const std::string fallback = "[pixgrab] capture_region failed (";
  // The port's own region capture for the monitor at the origin.
  auto region = f.registry->capture_monitor_region(origin, 10, 20, 30, 40);
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->rgba.front(), 7);
  EXPECT_EQ(f.screens->whole_captures, 0);

  f.screens->region_failure = "XGetImage failed";
  region = f.registry->capture_monitor_region(origin, 10, 20, 30, 40);
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->rgba.front(), 10) << "cropped out of the whole monitor";
  EXPECT_EQ(log.with(fallback + "XGetImage failed), fallback to full-monitor crop region=(10, 20, 30x40) monitor_id=1 "
                                "bounds=(0, 0, 1440x900)")
                .size(),
            1u);
  f.screens->region_failure.reset();
  (void)f.registry->capture_monitor_region(origin, 10, 20, 30, 40);
  EXPECT_EQ(f.screens->region_captures, 2) << "not asked again in this session";
  EXPECT_EQ(log.with(fallback).size(), 1u) << "only the session's first fall-back is logged";

  f.registry->reset_region_failures();
  f.screens->region_empty = true;
  (void)f.registry->capture_monitor_region(origin, 10, 20, 30, 40);
  EXPECT_EQ(f.screens->region_captures, 3) << "tried again once the session ended";
  EXPECT_EQ(log.with(fallback + "empty image)").size(), 1u);
  EXPECT_EQ(log.with(fallback).size(), 2u);

  f.screens->capture_failure = "XGetImage failed";
  EXPECT_EQ(f.registry->capture_monitor_region(origin, 10, 20, 30, 40).error(),
            "Failed to capture monitor: XGetImage failed");
}

TEST(MonitorRegistry, PreheatListsTheMonitorsOnceWhenCaptureIsPossible) {
  struct Case {
    const char* name;
    std::optional<std::string> failure;
    std::size_t monitors;
    const char* line;
  } const cases[] = {
      {"two monitors", std::nullopt, 2, "[pixgrab] Monitor cache preheated: 2 monitors"},
      {"no monitor", std::nullopt, 0, "[pixgrab] Failed to preheat monitor cache: No monitors found"},
      {"no display", "cannot open display", 1, "[pixgrab] No permission, skip monitor cache preheat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvl_testing::LogCapture log;
    Fixture f;
    f.screens->list.resize(c.monitors, f.screens->list.front());
    f.screens->failure = c.failure;
    f.registry->preheat_monitor_cache();
    EXPECT_EQ(f.screens->listings, 0) << "nothing on the caller's thread";
    f.run_jobs();
    EXPECT_EQ(log.with(c.line).size(), 1u);
    if (c.failure) {
      EXPECT_TRUE(log.with("[pixgrab] Preheating monitor cache...").empty());
    }
    // The permission within 5 s is the preheat's, without a listing.
    const int listings = f.screens->listings;
    EXPECT_EQ(f.registry->check_screen_capture_permission(), !c.failure.has_value());
    EXPECT_EQ(f.screens->listings, listings);
  }
}

TEST(MonitorRegistry, OwnBackgroundThreadsAreJoinedWhenTheRegistryGoes) {
  auto screens = std::make_shared<FakeScreens>();
  auto permission = std::make_shared<ScreenCapturePermission>([screens] { return screens->monitors(); });
  {
    MonitorRegistry registry(screens, permission);
    registry.preheat_monitor_cache();
  }
  // The preheat's check, its listing and the refresh it started.
  EXPECT_EQ(screens->listings, 3);
}

}  // namespace
}  // namespace tavrel_lib::capture::scap_wrapper
