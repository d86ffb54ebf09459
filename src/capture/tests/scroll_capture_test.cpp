// The scrolling capture over a scripted screen showing a tall page: the
// start, the frame commands, the stop and its file, the automatic start's
// settings, the workers' stop reasons, and a whole automatic capture whose
// stitched file is compared with the page.
#include "tavrel_lib/capture/scroll_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "scroll_page.h"
#include "tvl_image/picture.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::scroll {
namespace {

using testing::FakeScreen;
using testing::make_page;
using testing::Recorder;
using testing::rows_of;
using tvl_testing::eventually;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kView = 400;

RgbaImage read_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto picture = tvl_image::load(bytes, tvl_image::ImageFormat::Png);
  if (!picture) return {};
  const auto rgba = tvl_image::to_rgba8(*picture);
  return RgbaImage{rgba.width, rgba.height, rgba.rgba};
}

struct Rig {
  explicit Rig(bool workers = false, std::uint32_t page_rows = 2400)
      : screen(make_page(kWidth, page_rows), kView), capture(testing::fake_ports(screen, rec, dir.path(), workers)) {}
  // The ports changed by `adjust` before the capture is made.
  struct Adjust {
    std::function<void(ScrollPorts&)> fn;
  };
  explicit Rig(Adjust adjust, bool workers = false, std::uint32_t page_rows = 2400)
      : screen(make_page(kWidth, page_rows), kView), capture(adjusted(std::move(adjust.fn), workers)) {}

  ScrollPorts adjusted(std::function<void(ScrollPorts&)> adjust, bool workers) {
    ScrollPorts p = testing::fake_ports(screen, rec, dir.path(), workers);
    adjust(p);
    return p;
  }

  std::expected<ScrollCaptureStatus, std::string> start(bool skip_restore = true) {
    return capture.start({Region{0, 0, kWidth, kView}, skip_restore, std::nullopt, std::nullopt, std::nullopt});
  }

  tvl_testing::TempDir dir;
  Recorder rec;
  FakeScreen screen;
  ScrollCapture capture;
};

TEST(ScrollCaptureStart, AnswersTheFirstFrameAndSendsItsPreviewThenItsMatch) {
  Rig rig;
  const auto status = rig.capture.start({Region{0, 0, kWidth, kView}, std::nullopt, std::nullopt, "", 0});
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, (ScrollCaptureStatus{1, false, kView, kWidth}));
  EXPECT_EQ(rig.rec.restores.load(), 1) << "without skipRestore the application in front is brought back";
  const auto names = rig.rec.names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "scroll-capture-preview");
  EXPECT_EQ(rig.rec.payloads("scroll-capture-match").front(), R"({"score":1.0,"matched":true,"reason":"ok"})");
  const auto facts = rig.capture.session_facts();
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->target_app_name, std::nullopt) << "an empty name is none";
  EXPECT_EQ(facts->target_window_id, std::nullopt) << "window 0 is none";
  EXPECT_EQ(facts->direction, ScrollDirection::kVertical);
  EXPECT_EQ(facts->scroll_delay, 400u);
  EXPECT_EQ(facts->max_scrolls, 80u);
}

TEST(ScrollCaptureStart, AFailedStartEndsTheEarlierCaptureWhole) {
  Rig rig;
  ASSERT_TRUE(rig.start().has_value());
  rig.screen.fail_grabs(GrabError{true, "Capture monitor not found (id=3, bounds=0,0)"});
  const auto again = rig.start();
  EXPECT_EQ(again, std::unexpected(std::string("Failed to get monitor: Capture monitor not found (id=3, bounds=0,0)")));
  EXPECT_FALSE(rig.capture.session_facts().has_value()) << "no session is left behind with its workers stopped";
  EXPECT_EQ(rig.capture.next_frame(), (ScrollCaptureStatus{0, true, 0, 0}));

  Rig without_overlay(Rig::Adjust{[](ScrollPorts& p) {
    p.overlay_geometry = [] { return std::expected<OverlayGeometry, std::string>(std::unexpected("No capture session for scroll capture")); };
  }});
  EXPECT_EQ(without_overlay.start(), std::unexpected(std::string("No capture session for scroll capture")));
  EXPECT_FALSE(without_overlay.capture.auto_active());
}

TEST(ScrollCaptureFrames, NextFrameAcceptsSkipsAndRejectsAsThePageMoves) {
  Rig rig;
  ASSERT_TRUE(rig.start().has_value());
  rig.rec.clear();
  struct Step {
    const char* name;
    std::uint32_t offset;
    bool other;
    ScrollCaptureStatus status;
    std::string match;
  };
  // The estimate grows by 400 − 60 a frame.
  const std::vector<Step> steps = {
      {"not moved", 0, false, {1, false, 400, kWidth}, R"({"score":1.0,"matched":true,"reason":"skip"})"},
      {"moved", 250, false, {2, false, 740, kWidth}, "ok"},
      {"moved again", 500, false, {3, false, 1080, kWidth}, "ok"},
      {"other content", 500, true, {3, false, 1080, kWidth}, "mismatch"},
  };
  ASSERT_TRUE(rig.capture.set_auto(true).has_value());
  for (const auto& s : steps) {
    rig.rec.clear();
    rig.screen.scroll_to(s.offset);
    rig.screen.show_other(s.other);
    EXPECT_EQ(rig.capture.next_frame(), s.status) << s.name;
    const auto matches = rig.rec.payloads("scroll-capture-match");
    ASSERT_EQ(matches.size(), 1u) << s.name;
    if (s.match.starts_with("{")) {
      EXPECT_EQ(matches[0], s.match) << s.name;
    } else {
      EXPECT_EQ(nlohmann::json::parse(matches[0])["reason"], s.match) << s.name;
    }
  }
  EXPECT_FALSE(rig.capture.auto_active()) << "a mismatch pauses automatic scrolling";
  EXPECT_EQ(rig.rec.payloads("scroll-capture-auto-paused"), (std::vector<std::string>{R"({"reason":"mismatch"})"}));
}

TEST(ScrollCaptureFrames, AFrameOverTheBudgetIsDroppedAndReported) {
  // Room for the first frame and the canvas only.
  Rig rig(Rig::Adjust{[](ScrollPorts& p) { p.budget_bytes = 2ull * kWidth * kView * 4 + 1; }});
  tvl_testing::LogCapture log;
  ASSERT_TRUE(rig.start().has_value());
  rig.screen.scroll_to(250);
  EXPECT_EQ(rig.capture.next_frame(), (ScrollCaptureStatus{1, false, kView, kWidth}));
  const auto limit = rig.rec.payloads("scroll-capture-limit");
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(limit[0])["used_bytes"], 2ull * kWidth * kView * 4);
  EXPECT_EQ(rig.capture.session_facts()->frames, 1u);
  EXPECT_TRUE(log.contains("(manual retake): used=1MB, skip"));
}

TEST(ScrollCaptureFrames, PopNeverTakesTheFirstFrameAndRebuildsWhatTheCanvasCovered) {
  Rig rig;
  EXPECT_EQ(rig.capture.pop_last_frame(), std::unexpected(std::string("No scroll capture session")));
  ASSERT_TRUE(rig.start().has_value());
  EXPECT_EQ(rig.capture.pop_last_frame(), std::unexpected(std::string("Cannot delete the first frame")));
  for (std::uint32_t offset : {200u, 400u}) {
    rig.screen.scroll_to(offset);
    ASSERT_EQ(rig.capture.next_frame()->frame_count, offset / 200 + 1);
  }
  // The canvas takes in both new frames, then the last is taken back.
  ASSERT_TRUE(rig.capture.advance_stitch_preview().has_value());
  EXPECT_EQ(rig.capture.session_facts()->canvas_height, 800u);
  rig.rec.clear();
  EXPECT_EQ(rig.capture.pop_last_frame(), (ScrollCaptureStatus{2, false, 600, kWidth}));
  EXPECT_EQ(rig.rec.names(), (std::vector<std::string>{"scroll-capture-preview", "scroll-capture-status"}));
  const auto facts = rig.capture.session_facts();
  EXPECT_EQ(facts->merged_count, 2u);
  EXPECT_EQ(facts->canvas_height, 600u);
  // A frame the canvas does not cover yet leaves the canvas as it is.
  rig.screen.scroll_to(400);
  ASSERT_EQ(rig.capture.next_frame()->frame_count, 3u);
  EXPECT_EQ(rig.capture.pop_last_frame(), (ScrollCaptureStatus{2, false, 600, kWidth}));
  EXPECT_EQ(rig.capture.pop_last_frame(), (ScrollCaptureStatus{1, false, kView, kWidth}));
  EXPECT_EQ(rig.capture.pop_last_frame(), std::unexpected(std::string("Cannot delete the first frame")));
}

TEST(ScrollCaptureStop, WritesTheStitchedPageAndReportsItReady) {
  Rig rig;
  EXPECT_EQ(rig.capture.stop_capture(), std::unexpected(std::string("No scroll capture session")));
  ASSERT_TRUE(rig.start().has_value());
  for (std::uint32_t offset : {300u, 600u, 900u}) {
    rig.screen.scroll_to(offset);
    ASSERT_TRUE(rig.capture.next_frame().has_value());
  }
  ASSERT_TRUE(rig.capture.stop_capture().has_value());
  const std::string path = (rig.dir.path() / "scroll_1700000000000.png").string();
  EXPECT_EQ(rig.capture.stitching_status("/elsewhere.png"), std::nullopt);
  rig.capture.wait_for_stitches();
  EXPECT_EQ(rig.capture.stitching_status(path), "ready");
  EXPECT_LT(testing::differing_share(read_png(path), rows_of(rig.screen.page(), 0, 1300)), 0.01);
  EXPECT_EQ(rig.rec.payloads("scroll-capture-editor-opened"), (std::vector<std::string>{"null"}));
  const auto events = rig.rec.events();
  const auto ready = std::ranges::find_if(events, [](const auto& e) { return e.name == "scroll-stitch-ready"; });
  ASSERT_NE(ready, events.end());
  EXPECT_TRUE(ready->to_all);
  EXPECT_EQ(ready->payload, nlohmann::json(path).dump());
  EXPECT_EQ(rig.capture.stop_capture(), std::unexpected(std::string("No scroll capture session")));
  EXPECT_TRUE(rig.capture.cancelled());
}

TEST(ScrollCaptureStop, AnEditorThatCannotOpenStillLeavesTheFileAndEndsFailed) {
  Rig rig(Rig::Adjust{[](ScrollPorts& p) {
    p.open_editor = [](const std::string&, std::uint32_t, std::uint32_t) {
      return std::expected<void, std::string>(std::unexpected("Failed to create editor window: no display"));
    };
  }});
  ASSERT_TRUE(rig.start().has_value());
  EXPECT_EQ(rig.capture.stop_capture(), std::unexpected(std::string("Failed to create editor window: no display")));
  rig.capture.wait_for_stitches();
  const auto path = rig.dir.path() / "scroll_1700000000000.png";
  EXPECT_TRUE(std::filesystem::exists(path)) << "the frames are not thrown away";
  EXPECT_EQ(rig.capture.stitching_status(path.string()), "failed") << "the page waiting for the file stops waiting";
  EXPECT_TRUE(rig.rec.payloads("scroll-capture-editor-opened").empty());
}

TEST(ScrollCaptureAuto, TheAutomaticStartStoresItsSettingsWithinTheirBounds) {
  struct Case {
    std::int32_t amount;
    std::uint32_t delay, max;
    std::uint32_t stored_delay, stored_max;
  };
  const std::vector<Case> cases = {{-5, 0, 0, 400, 1}, {0, 400, 1, 400, 1}, {10, 401, 200, 401, 200}, {10, 401, 201, 401, 200}};
  for (const auto& c : cases) {
    Rig rig;
    tvl_models::ScrollCaptureConfig config{Region{0, 0, kWidth, kView}, c.amount, c.delay, c.max, std::nullopt, 7,
                                           ScrollDirection::kVertical};
    ASSERT_TRUE(rig.capture.start_auto(config).has_value());
    const auto facts = rig.capture.session_facts();
    EXPECT_EQ(facts->scroll_amount, c.amount);
    EXPECT_EQ(facts->scroll_delay, c.stored_delay);
    EXPECT_EQ(facts->max_scrolls, c.stored_max);
    EXPECT_EQ(facts->target_window_id, 7u);
    EXPECT_EQ(rig.rec.focus_by_name.load(), 0) << "a window id alone activates nothing";
    EXPECT_EQ(rig.rec.restores.load(), 0) << "with a target the application in front stays";
    EXPECT_TRUE(rig.capture.auto_active());
  }
}

TEST(ScrollCaptureAuto, SwitchingAndCancelling) {
  Rig rig;
  EXPECT_EQ(rig.capture.set_auto(true), std::unexpected(std::string("No scroll capture session")));
  ASSERT_TRUE(rig.start().has_value());
  EXPECT_EQ(rig.capture.set_auto(true), true);
  EXPECT_EQ(rig.capture.set_auto(false), false);
  EXPECT_EQ(rig.capture.set_auto(false), false);
  EXPECT_EQ(rig.rec.payloads("scroll-capture-auto-paused"), (std::vector<std::string>{R"({"reason":"user"})"}))
      << "the second pause reports nothing";
  rig.capture.cancel();
  rig.capture.cancel();
  EXPECT_EQ(rig.capture.set_auto(true), std::unexpected(std::string("No scroll capture session")));
  EXPECT_TRUE(rig.capture.cancelled()) << "a refused switch leaves the cancel standing";
}

TEST(ScrollCaptureAnalysis, TheRegionLosesItsScrollBarInPoints) {
  // A dark view with a light thumb 30 pixels wide at its right edge, grabbed
  // at whatever scale the overlay's monitor has.
  RgbaImage frame{400, 300, std::vector<std::uint8_t>(std::size_t{400} * 300 * 4, 30)};
  for (std::uint32_t y = 40; y < 240; ++y) {
    for (std::uint32_t x = 370; x < 400; ++x) {
      std::uint8_t* p = &frame.pixels[(std::size_t{y} * 400 + x) * 4];
      p[0] = p[1] = p[2] = 220;
    }
  }
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
  struct Case {
    double scale;
    Region region;
    std::uint32_t width;  // of the content, in points
  };
  // The bar is found 29 pixels wide. At scale 2 that is 15 points: 100
  // becomes 85. At 0.1, read as 0.25, it is 116 points: 200 becomes 84,
  // but 150 would keep less than 51 and stays (read as 0.1 it would be 290
  // points and 200 would stay too).
  const std::vector<Case> cases = {
      {2.0, {-10, 5, 100, 150}, 85}, {0.1, {0, 0, 200, 150}, 84}, {0.1, {0, 0, 150, 150}, 150}};
  for (const auto& c : cases) {
    Rig rig(Rig::Adjust{[&](ScrollPorts& p) {
      p.overlay_geometry = [&c] { return std::expected<OverlayGeometry, std::string>(OverlayGeometry{c.scale, 0, 0, 0}); };
      p.grab = [&frame](std::optional<std::uint32_t>, std::int32_t, std::int32_t, const Region&) {
        return std::expected<RgbaImage, GrabError>(frame);
      };
    }});
    const auto analysis = rig.capture.analyze_region(c.region);
    ASSERT_TRUE(analysis.has_value()) << analysis.error();
    ASSERT_EQ(analysis->scrollbars.size(), 1u) << c.scale;
    EXPECT_EQ(analysis->content_region.width, c.width) << c.scale;
    EXPECT_EQ(analysis->content_region.x, c.region.x) << "the region keeps its place";
    EXPECT_EQ(analysis->original_region, c.region);
    const double s = std::max(c.scale, 0.25);
    EXPECT_EQ(analysis->scrollbars[0].x, static_cast<std::uint32_t>(std::lround(370 / s)) + static_cast<std::uint32_t>(std::max(c.region.x, 0)))
        << "bars are placed from the region's edge at 0";
    EXPECT_EQ(rig.rec.payloads("scroll-capture-analysis"), (std::vector<std::string>{to_json_text(*analysis)}));
    EXPECT_FALSE(rig.capture.session_facts().has_value()) << "the analysis keeps no session";
  }
}

TEST(ScrollCaptureWorkers, EachStopsForItsReason) {
  Rig rig;
  EXPECT_EQ(rig.capture.runtime_stop_reason(rig.capture.generation()), "no_session");
  ASSERT_TRUE(rig.start().has_value());
  const std::uint64_t g = rig.capture.generation();
  EXPECT_EQ(g, 2u) << "a start draws two generations";
  EXPECT_EQ(rig.capture.runtime_stop_reason(g), std::nullopt);
  EXPECT_EQ(rig.capture.runtime_stop_reason(g - 1), "gen_mismatch");
  rig.capture.cancel();
  EXPECT_EQ(rig.capture.runtime_stop_reason(g), "cancelled");
  EXPECT_EQ(rig.capture.runtime_stop_reason(g - 1), "gen_mismatch") << "a changed generation comes first";
}

TEST(ScrollCaptureWorkers, CapturesStartedOneAfterAnotherKeepOnlyTheirOwnThreads) {
  Rig rig(true);
  tvl_testing::LogCapture log;
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(rig.start().has_value());
    if (i == 1) continue;
    // The three workers of the capture before end with their generation.
    const std::string earlier = " exit gen=" + std::to_string(2 * i - 2) + " reason=gen_mismatch";
    for (const char* loop : {"scroll watch", "scroll auto-input", "scroll stitch"}) {
      ASSERT_TRUE(eventually([&] { return log.contains(loop + earlier); })) << loop;
    }
  }
  // Each start joins the workers of earlier captures that have ended: at
  // most the last capture's three, not eighteen.
  EXPECT_LE(rig.capture.workers_held(), 6u);
}

TEST(ScrollCaptureWorkers, AStillViewPausesAutomaticScrollingAfterFourteenTicks) {
  Rig rig(true);
  rig.screen.scroll_to(rig.screen.max_offset());  // at the end already: wheel clicks change nothing
  tvl_testing::LogCapture log;
  ASSERT_TRUE(rig.capture.start_auto({Region{0, 0, kWidth, kView}, 0, 400, 200, std::nullopt, std::nullopt,
                                      ScrollDirection::kVertical})
                  .has_value());
  ASSERT_TRUE(eventually([&] { return !rig.rec.payloads("scroll-capture-auto-paused").empty(); }));
  EXPECT_EQ(rig.rec.payloads("scroll-capture-auto-paused").front(), R"({"reason":"idle"})");
  // The first capture differs from nothing and is skipped: it counts 1.
  EXPECT_FALSE(log.contains("fp unchanged ticks=1 "));
  EXPECT_TRUE(log.contains("fp unchanged ticks=10 "));
  EXPECT_FALSE(log.contains("fp unchanged ticks=14 ")) << "only 1 and multiples of 10 are logged";
  rig.capture.cancel();
  ASSERT_TRUE(eventually([&] { return log.contains("scroll watch exit gen=2 reason=cancelled"); }));
}

TEST(ScrollCaptureWorkers, AutomaticScrollingSwitchedOnAfterAStillViewScrollsBeforeItJudgesIdle) {
  Rig rig(true);
  tvl_testing::LogCapture log;
  ASSERT_TRUE(rig.start().has_value());
  // Scrolled by hand, then looked at for longer than the idle rule's 14
  // passes.
  ASSERT_TRUE(eventually([&] { return log.contains("fp unchanged ticks=20 "); }));
  ASSERT_TRUE(rig.capture.set_auto(true).has_value());
  ASSERT_TRUE(eventually([&] { return rig.screen.offset() > 0; })) << "automatic scrolling never took a step";
  rig.capture.cancel();
}

// Scrolls the rig's page by itself to its end, every frame merged, then
// stops: answers the stitched file read back.
RgbaImage capture_automatically_to_the_end(Rig& rig, std::chrono::seconds within) {
  EXPECT_TRUE(rig.capture.start_auto({Region{0, 0, kWidth, kView}, 0, 0, 200, std::nullopt, std::nullopt,
                                      ScrollDirection::kVertical})
                  .has_value());
  EXPECT_TRUE(eventually([&] { return !rig.capture.auto_active(); }, within));
  EXPECT_EQ(rig.screen.offset(), rig.screen.max_offset());
  EXPECT_TRUE(eventually([&] {
    const auto facts = rig.capture.session_facts();
    return facts && facts->merged_count == facts->frames;
  }));
  EXPECT_TRUE(rig.capture.stop_capture().has_value());
  rig.capture.wait_for_stitches();
  return read_png(rig.dir.path() / "scroll_1700000000000.png");
}

TEST(ScrollCaptureWorkers, AnAutomaticCaptureStitchesThePageToItsEnd) {
  Rig rig(true, 1600);
  tvl_testing::LogCapture log;
  const RgbaImage stitched = capture_automatically_to_the_end(rig, std::chrono::seconds(60));
  EXPECT_FALSE(rig.rec.payloads("scroll-capture-preview").empty());
  EXPECT_LT(testing::differing_share(stitched, rig.screen.page()), 0.01);
  ASSERT_TRUE(eventually([&] {
    return log.contains("auto-input exit gen=2 reason=cancelled") && log.contains("stitch exit gen=2 reason=cancelled");
  }));
}

// A screen slower to grab than the step's delay (a busy machine, a large
// region): each step waits for a frame taken after it, so no two steps
// lie between two frames and the page is stitched whole.
TEST(ScrollCaptureWorkers, EachAutomaticStepWaitsForAFrameTakenAfterIt) {
  FakeScreen* screen = nullptr;
  Rig rig(Rig::Adjust{[&screen](ScrollPorts& p) {
            p.grab = [grab = p.grab, &screen](std::optional<std::uint32_t> monitor, std::int32_t x, std::int32_t y,
                                              const Region& rect) {
              auto frame = grab(monitor, x, y, rect);
              // Slow while the page moves; at its end the idle rule's
              // passes come at their own pace.
              if (screen->offset() < screen->max_offset()) std::this_thread::sleep_for(std::chrono::milliseconds(900));
              return frame;
            };
          }},
          true, 1000);
  screen = &rig.screen;
  const RgbaImage stitched = capture_automatically_to_the_end(rig, std::chrono::seconds(90));
  EXPECT_LT(testing::differing_share(stitched, rig.screen.page()), 0.01);
}

TEST(ScrollCaptureWorkers, TheMemoryLimitEndsTheWatchAndTheAutomaticInputTogether) {
  // Room for the first frame, the canvas and two more.
  Rig rig(Rig::Adjust{[](ScrollPorts& p) { p.budget_bytes = 4ull * kWidth * kView * 4; }}, true);
  tvl_testing::LogCapture log;
  ASSERT_TRUE(rig.capture.start_auto({Region{0, 0, kWidth, kView}, 0, 0, 200, std::nullopt, std::nullopt,
                                      ScrollDirection::kVertical})
                  .has_value());
  ASSERT_TRUE(eventually([&] { return !rig.rec.payloads("scroll-capture-limit").empty(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(eventually([&] { return log.contains("scroll auto-input exit gen=2 reason=memory"); }));
  const std::size_t clicks = rig.screen.wheel_clicks();
  const std::size_t frames = rig.capture.session_facts()->frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(rig.screen.wheel_clicks(), clicks) << "nothing scrolls once no frame is taken";
  EXPECT_EQ(rig.capture.session_facts()->frames, frames);
  EXPECT_FALSE(rig.capture.auto_active());
  EXPECT_EQ(rig.rec.payloads("scroll-capture-auto-paused"), (std::vector<std::string>{R"({"reason":"memory"})"}));
  EXPECT_TRUE(log.contains("scroll memory budget reached: used="));
}

}  // namespace
}  // namespace tavrel_lib::capture::scroll
