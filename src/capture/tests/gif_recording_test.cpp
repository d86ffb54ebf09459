#include "tavrel_lib/capture/gif_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pixgrab/headless_screens.h"
#include "tavrel_lib/capture/encoding_status.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/screen_permission.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/raw_frames.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::gif {
namespace {

namespace fs = std::filesystem;
using tvl_testing::eventually;
using namespace std::chrono_literals;

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kBlue = 0x0000FFFF;

// Screens whose region captures take a while, as a real display's do.
class SlowScreens : public pixgrab::HeadlessScreens {
 public:
  std::atomic<int> delay_ms{0};
  std::expected<pixgrab::Image, std::string> capture_region(std::uint32_t monitor_id, std::uint32_t x, std::uint32_t y,
                                                            std::uint32_t width, std::uint32_t height) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    return HeadlessScreens::capture_region(monitor_id, x, y, width, height);
  }
};

// A 400 × 300 monitor whose left half is red and right half blue, a
// recorder over it, the events it sends and the work it posts.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override { build(1.0); }

  void build(double scale) {
    screens_ = std::make_shared<SlowScreens>();
    screens_->set_monitors({{.id = 1, .name = "a", .width = 400, .height = 300, .is_primary = true}});
    for (std::uint32_t y = 0; y < 300; ++y) {
      for (std::uint32_t x = 0; x < 400; ++x) screens_->set_pixel(1, x, y, x < 200 ? kRed : kBlue);
    }
    registry_ = std::make_shared<scap_wrapper::MonitorRegistry>(
        screens_, std::make_shared<scap_wrapper::ScreenCapturePermission>([s = screens_] { return s->monitors(); }));
    RecorderPorts ports;
    ports.registry = [r = registry_] { return r; };
    ports.overlay = [this, scale]() -> std::optional<OverlayPlace> {
      if (!overlay_open_) return std::nullopt;
      return OverlayPlace{.scale = scale, .x = 0, .y = 0, .monitor_id = 1};
    };
    ports.captures_dir = [this] { return std::expected<fs::path, std::string>(dir_.path()); };
    ports.open_editor = [this](const std::string& path, std::uint32_t, std::uint32_t)
        -> std::expected<std::string, std::string> {
      if (editor_fails_) return std::unexpected(std::string("Failed to create editor window"));
      editor_path_ = path;
      return std::string("editor_1");
    };
    ports.emit = [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), std::move(payload));
    };
    ports.blocking = [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(work));
    };
    recorder_ = std::make_shared<GifRecorder>(std::move(ports));
  }

  void TearDown() override {
    run_posted();
    recorder_->shutdown();
  }

  static tvl_models::RecordingConfig config(tvl_models::Region region, std::uint32_t fps = 10,
                                            std::optional<std::uint32_t> max_frames = std::nullopt) {
    return {.region = region,
            .resolution = tvl_models::GifResolution::kSharp,
            .fps = fps,
            .quality = 10,
            .max_frames = max_frames};
  }

  // The encodings the stops posted, run now on this thread.
  void run_posted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
  }

  std::vector<std::string> events_named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

  std::vector<fs::path> frame_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with(".gif_frames_")) out.push_back(entry.path());
    }
    return out;
  }

  std::uint32_t frames() const { return recorder_->status().value().frame_count; }

  // The places among `places` with a ring of radius 8 to 12 left of them
  // on their row in any of the first `count` frames kept in `folder`.
  static std::set<std::pair<int, int>> ringed(const fs::path& folder, std::uint32_t count,
                                              const std::set<std::pair<int, int>>& places) {
    std::set<std::pair<int, int>> drawn;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto rgb = tvl_capture_encode::gif_codec::read_raw_frame_rgb(folder, 200u * 200u * 4u, i);
      EXPECT_TRUE(rgb.has_value()) << "frame " << i;
      if (!rgb) break;
      for (const auto& [x, y] : places) {
        for (int left = x - 14; left <= x - 4; ++left) {
          const std::size_t k = (static_cast<std::size_t>(y) * 200 + static_cast<std::size_t>(left)) * 3;
          if (std::array<int, 3>{(*rgb)[k], (*rgb)[k + 1], (*rgb)[k + 2]} == std::array<int, 3>{30, 144, 255}) {
            drawn.emplace(x, y);
          }
        }
      }
    }
    return drawn;
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<SlowScreens> screens_;
  std::shared_ptr<scap_wrapper::MonitorRegistry> registry_;
  std::shared_ptr<GifRecorder> recorder_;
  bool overlay_open_ = true;
  bool editor_fails_ = false;
  std::string editor_path_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::function<void()>> posted_;
};

TEST_F(Recording, WritesContiguousFramesAndEncodesThemIntoTheGifItAnnounces) {
  ASSERT_TRUE(recorder_->start(config({10, 20, 200, 100}, 30)).has_value());
  ASSERT_TRUE(eventually([&] { return frames() >= 6; }));
  const auto folders = frame_folders();
  ASSERT_EQ(folders.size(), 1u);

  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  // The encoding has not run yet: the editor opened on a file to come.
  EXPECT_EQ(stopped->file_size, 0u);
  EXPECT_EQ(stopped->editor_label, "editor_1");
  EXPECT_EQ(editor_path_, stopped->path);
  EXPECT_TRUE(fs::path(stopped->path).filename().string().starts_with("recording_"));
  EXPECT_EQ(to_json_text(recording_encoding_status(stopped->path).value()),
            R"({"status":"encoding","currentFrame":0,"totalFrames":)" + std::to_string(stopped->frame_count) + "}");
  // A second stop while this one hands over is refused.
  EXPECT_EQ(recorder_->stop().error(), "GIF stop already in progress");

  // Every frame is there, numbered without a gap, each the region's size.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folders.front())) {
    names.push_back(entry.path().filename().string());
    EXPECT_EQ(fs::file_size(entry.path()), 200u * 100u * 4u) << entry.path();
  }
  std::ranges::sort(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], tvl_capture_encode::gif_codec::raw_frame_file_name(static_cast<std::uint32_t>(i)));
  }

  run_posted();
  const auto status = recording_encoding_status(stopped->path).value();
  EXPECT_EQ(to_json_text(status), R"({"status":"ready","width":200,"height":100})");
  EXPECT_EQ(events_named("recording-encoding-ready"), std::vector<std::string>{"\"" + stopped->path + "\""});
  EXPECT_FALSE(fs::exists(folders.front()));
  const auto gif = tvl_capture_encode::gif_codec::decode_gif_to_frames(stopped->path);
  ASSERT_TRUE(gif.has_value()) << gif.error();
  EXPECT_EQ(gif->width, 200);
  EXPECT_EQ(gif->height, 100);
  // The region starts at x 10 of a monitor red up to x 200: its left side
  // red, its right side blue.
  const auto& first = gif->frames.front().rgb;
  EXPECT_GT(first[0], 200);
  EXPECT_LT(first[(199 * 3) + 0], 50);
  EXPECT_EQ(recorder_->stop().error(), "No recording session");
  EXPECT_FALSE(recorder_->cancel_encoding(stopped->path));
}

TEST_F(Recording, AnEncodingCancelledBeforeItsFirstFrameLeavesNothingAndIsNeverReady) {
  ASSERT_TRUE(recorder_->start(config({0, 0, 100, 100}, 30)).has_value());
  ASSERT_TRUE(eventually([&] { return frames() >= 2; }));
  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(recorder_->cancel_encoding(stopped->path));
  run_posted();
  EXPECT_EQ(to_json_text(recording_encoding_status(stopped->path).value()), R"({"status":"cancelled"})");
  EXPECT_FALSE(fs::exists(stopped->path));
  EXPECT_TRUE(events_named("recording-encoding-ready").empty());
  EXPECT_TRUE(frame_folders().empty());
  EXPECT_FALSE(recorder_->cancel_encoding(stopped->path));
}

TEST_F(Recording, AFrameLimitStopsTheFilesAndSaysSoAndZeroFramesFail) {
  ASSERT_TRUE(recorder_->start(config({0, 0, 50, 50}, 30, 5)).has_value());
  ASSERT_TRUE(eventually([&] { return !events_named(kMaxFramesEvent).empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto status = recorder_->status().value();
  EXPECT_EQ(status.frame_count, 5u);
  EXPECT_TRUE(status.is_recording);
  EXPECT_EQ(std::distance(fs::directory_iterator(frame_folders().front()), fs::directory_iterator{}), 5);
  EXPECT_EQ(events_named(kMaxFramesEvent), std::vector<std::string>{"5"});
  recorder_->cancel();
  EXPECT_TRUE(frame_folders().empty());

  // A limit of 0 writes nothing, and its stop fails instead of making an
  // empty GIF.
  ASSERT_TRUE(recorder_->start(config({0, 0, 50, 50}, 30, 0)).has_value());
  ASSERT_TRUE(eventually([&] { return events_named(kMaxFramesEvent).size() == 2; }));
  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value());
  run_posted();
  EXPECT_EQ(to_json_text(recording_encoding_status(stopped->path).value()), R"({"status":"failed"})");
  EXPECT_EQ(events_named("recording-encoding-failed").size(), 1u);
  EXPECT_FALSE(fs::exists(stopped->path));
  EXPECT_TRUE(frame_folders().empty());
}

TEST_F(Recording, ARefusedStartLeavesTheRunningRecordingAloneAndNoSecondFolder) {
  ASSERT_TRUE(recorder_->start(config({0, 0, 50, 50})).has_value());
  EXPECT_EQ(recorder_->start(config({5, 5, 60, 60})).error(), "Recording already in progress");
  EXPECT_EQ(frame_folders().size(), 1u);
  EXPECT_EQ(recorder_->last_region(), (tvl_models::Region{5, 5, 60, 60}));
  EXPECT_TRUE(recorder_->status().value().is_recording);
  recorder_->cancel();
  EXPECT_TRUE(frame_folders().empty());
  EXPECT_EQ(recorder_->status().error(), "No recording session");

  overlay_open_ = false;
  EXPECT_EQ(recorder_->start(config({0, 0, 50, 50})).error(), "No capture session for GIF recording");
  EXPECT_TRUE(frame_folders().empty());
}

TEST_F(Recording, APauseFreezesTheFramesAndTheClock) {
  ASSERT_TRUE(recorder_->start(config({0, 0, 50, 50}, 30)).has_value());
  ASSERT_TRUE(eventually([&] { return frames() >= 2; }));
  const auto paused = recorder_->toggle_pause().value();
  EXPECT_TRUE(paused.is_paused);
  // What was on its way in is written; then nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto held = recorder_->status().value();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto later = recorder_->status().value();
  EXPECT_EQ(later.frame_count, held.frame_count);
  EXPECT_FLOAT_EQ(later.duration, held.duration);
  const auto resumed = recorder_->toggle_pause().value();
  EXPECT_FALSE(resumed.is_paused);
  ASSERT_TRUE(eventually([&] { return frames() > later.frame_count; }));
  EXPECT_LT(recorder_->status().value().duration, later.duration + 1.0F);
}

TEST_F(Recording, AStartRightAfterACancelNeverGetsTheOldRegion) {
  // Slow captures keep the old threads busy across the cancel.
  screens_->delay_ms = 60;
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(recorder_->start(config({0, 0, 100, 100}, 30)).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(90));
    recorder_->cancel_on_window_close();
    ASSERT_TRUE(recorder_->start(config({250, 0, 100, 100}, 30)).has_value());
    ASSERT_TRUE(eventually([&] { return frames() >= 3; }));
    const auto folder = frame_folders();
    ASSERT_EQ(folder.size(), 1u);
    auto stopped = recorder_->stop();
    ASSERT_TRUE(stopped.has_value());
    for (std::uint32_t i = 0; i < stopped->frame_count; ++i) {
      const auto rgb = tvl_capture_encode::gif_codec::read_raw_frame_rgb(folder.front(), 100u * 100u * 4u, i);
      ASSERT_TRUE(rgb.has_value()) << rgb.error();
      EXPECT_EQ((*rgb)[0], 0) << "frame " << i << " of round " << round << " shows the old region";
      EXPECT_EQ((*rgb)[2], 255);
    }
    run_posted();
  }
}

TEST_F(Recording, ClicksAndThePointerAreDrawnWhereThePointerIs) {
  auto asked = config({0, 0, 200, 200}, 30);
  asked.highlight_clicks = true;
  asked.show_cursor = true;
  screens_->set_pointer({100, 100});
  ASSERT_TRUE(recorder_->start(asked).has_value());
  recorder_->record_click();
  ASSERT_TRUE(eventually([&] { return frames() >= 2; }));
  const auto folder = frame_folders().front();
  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value());
  // The first frame may have been taken before the click was seen: the
  // ring is in one of the frames after it.
  bool ring = false;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(stopped->frame_count, 6); ++i) {
    const auto rgb = tvl_capture_encode::gif_codec::read_raw_frame_rgb(folder, 200u * 200u * 4u, i);
    ASSERT_TRUE(rgb.has_value());
    const auto at = [&](int x, int y) {
      const std::size_t k = (static_cast<std::size_t>(y) * 200 + static_cast<std::size_t>(x)) * 3;
      return std::array<int, 3>{(*rgb)[k], (*rgb)[k + 1], (*rgb)[k + 2]};
    };
    // A ring of radius 8 to 12 around the click, blue on the red half.
    for (int x = 100 - 14; x <= 100 - 4; ++x) ring |= at(x, 100) == std::array<int, 3>{30, 144, 255};
    // The arrow's white fill just below and right of its tip.
    EXPECT_EQ(at(101, 104), (std::array<int, 3>{255, 255, 255})) << "frame " << i;
    // Far from both: the screen as it is.
    EXPECT_EQ(at(20, 180), (std::array<int, 3>{255, 0, 0})) << "frame " << i;
  }
  EXPECT_TRUE(ring);
}

TEST_F(Recording, EveryClickIsDrawnWhileOthersAskForTheRecordingsState) {
  // The page asks for the recording's state while the person clicks: a
  // click that came as the session was being read was not drawn.
  auto asked = config({0, 0, 200, 200}, 30);
  asked.highlight_clicks = true;
  ASSERT_TRUE(recorder_->start(asked).has_value());
  ASSERT_TRUE(eventually([&] { return frames() >= 1; }));
  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < 6; ++i) {
    askers.emplace_back([&] {
      while (!done.load()) (void)recorder_->status();
    });
  }
  // Sixteen clicks, apart enough that no ring reaches another's place.
  std::set<std::pair<int, int>> places;
  for (const int x : {60, 150}) {
    for (int y = 20; y <= 160; y += 20) places.emplace(x, y);
  }
  for (const auto& [x, y] : places) {
    screens_->set_pointer({static_cast<double>(x), static_cast<double>(y)});
    recorder_->record_click();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  const auto seen = frames();
  const bool more = eventually([&] { return frames() >= seen + 3; });
  done.store(true);
  for (auto& asker : askers) asker.join();
  ASSERT_TRUE(more);
  const auto folder = frame_folders().front();
  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(ringed(folder, stopped->frame_count, places), places);
}

TEST_F(Recording, AClickBetweenFramesFurtherApartThanARingLastsIsStillDrawn) {
  // A busy machine can leave frames further apart than a click's ring
  // lasts: a click just after one frame is older than that by the next,
  // which still draws it.
  screens_->delay_ms = 700;
  auto asked = config({0, 0, 200, 200}, 30);
  asked.highlight_clicks = true;
  ASSERT_TRUE(recorder_->start(asked).has_value());
  ASSERT_TRUE(eventually([&] { return frames() >= 1; }, 5s));
  const auto before = frames();
  screens_->set_pointer({60.0, 100.0});
  recorder_->record_click();
  ASSERT_TRUE(eventually([&] { return frames() >= before + 2; }, 10s));
  const auto folder = frame_folders().front();
  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value());
  const std::set<std::pair<int, int>> place = {{60, 100}};
  EXPECT_EQ(ringed(folder, stopped->frame_count, place), place);
}

TEST_F(Recording, AFrameThatCannotBeWrittenFailsTheRecordingInsteadOfATruncatedGif) {
  ASSERT_TRUE(recorder_->start(config({0, 0, 50, 50}, 30)).has_value());
  ASSERT_TRUE(eventually([&] { return frames() >= 2; }));
  fs::remove_all(frame_folders().front());
  ASSERT_TRUE(eventually([&] { return !events_named(kRecordingFailedEvent).empty(); }));
  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value());
  run_posted();
  EXPECT_EQ(to_json_text(recording_encoding_status(stopped->path).value()), R"({"status":"failed"})");
  EXPECT_EQ(events_named("recording-encoding-failed").size(), 1u);
  EXPECT_TRUE(events_named("recording-encoding-ready").empty());
  EXPECT_FALSE(fs::exists(stopped->path));
}

TEST_F(Recording, AFailedEditorDiscardsTheRecording) {
  editor_fails_ = true;
  ASSERT_TRUE(recorder_->start(config({0, 0, 50, 50})).has_value());
  EXPECT_EQ(recorder_->stop().error(), "Failed to create editor window");
  EXPECT_TRUE(frame_folders().empty());
  EXPECT_EQ(recorder_->status().error(), "No recording session");
  // The stop's claim was given back.
  ASSERT_TRUE(recorder_->start(config({0, 0, 50, 50})).has_value());
}

TEST_F(Recording, AScaleOfTwoRecordsThePixelsOfThePoints) {
  recorder_->shutdown();
  build(2.0);
  tvl_testing::LogCapture log;
  ASSERT_TRUE(recorder_->start(config({10, 20, 100, 50}, 30)).has_value());
  ASSERT_TRUE(eventually([&] { return frames() >= 1; }));
  const auto folder = frame_folders().front();
  EXPECT_EQ(fs::file_size(folder / "frame_000000.raw"), 200u * 100u * 4u);
  const auto lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    return l.find("phys=(20,40,200x100) scale=2") != std::string::npos;
  }));
  recorder_->cancel();
}

TEST(RenderFrame, HalvesByTwoByTwoMeansAndPlacesRingsAtTheScaledPoint) {
  // Half size each way: every pixel the mean of its block, alpha too.
  pixgrab::Image small{4, 2, {0, 0, 0, 255,    10, 20, 30, 255,  100, 100, 100, 0, 200, 200, 200, 0,
                              40, 40, 40, 255, 50, 60, 70, 255,  100, 100, 100, 0, 201, 201, 201, 0}};
  const auto half = render_frame(small, {.output_width = 2, .output_height = 1, .region = {0, 0, 4, 2}});
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{25, 30, 35, 255, 150, 150, 150, 0}));

  // A 1200 x 800 region at (300, 100) of the monitor recorded at 600 x
  // 400: a click at monitor pixel (400, 300), region pixel (100, 200), is
  // drawn at (50, 100); at its start the ring's radius is 8.
  pixgrab::Image big{1200, 800, std::vector<std::uint8_t>(1200u * 800u * 4u, 0)};
  const std::vector<GifClick> clicks = {{.elapsed_ms = 1000, .x = 400, .y = 300}};
  const auto frame = render_frame(std::move(big), {.output_width = 600,
                                                   .output_height = 400,
                                                   .region = {300, 100, 1200, 800},
                                                   .clicks = clicks,
                                                   .now_ms = 1000});
  const auto blue = [&](int x, int y) {
    const std::size_t k = (static_cast<std::size_t>(y) * 600 + static_cast<std::size_t>(x)) * 4;
    return frame.pixels[k] == 30 && frame.pixels[k + 1] == 144 && frame.pixels[k + 2] == 255;
  };
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{42, 100}, {58, 100}, {50, 92}, {50, 108}}) {
    EXPECT_TRUE(blue(x, y)) << x << "," << y;
  }
  EXPECT_FALSE(blue(50, 100));
  // The same click drawn again `later`, on a black image.
  const auto again = [](std::span<const GifClick> asked, std::uint64_t later) {
    return render_frame({1200, 800, std::vector<std::uint8_t>(1200u * 800u * 4u, 0)},
                        {.output_width = 600, .output_height = 400, .region = {300, 100, 1200, 800},
                         .clicks = asked, .now_ms = later});
  };
  // Once a frame has drawn it: 501 ms later the click is no longer drawn;
  // at exactly 500 ms it is passed at progress 1, which draws nothing
  // either.
  const std::vector<GifClick> drawn = {{.elapsed_ms = 1000, .x = 400, .y = 300, .drawn = true}};
  for (const std::uint64_t later : {1500u, 1501u}) {
    const auto faded = again(drawn, later);
    EXPECT_TRUE(std::ranges::all_of(faded.pixels, [](std::uint8_t b) { return b == 0; })) << later;
  }
  // One no frame has drawn yet gets its ring as it starts, however late.
  for (const std::uint64_t later : {1500u, 1900u}) {
    const auto first = again(clicks, later);
    const std::size_t k = (std::size_t{100} * 600 + 42) * 4;
    EXPECT_EQ((std::array<int, 3>{first.pixels[k], first.pixels[k + 1], first.pixels[k + 2]}),
              (std::array<int, 3>{30, 144, 255})) << later;
  }
}

TEST(PointerInMonitor, TruncatesThenScalesFromTheMonitorsCorner) {
  struct Case {
    double x, y;
    std::int32_t ox, oy;
    double scale;
    std::pair<std::int32_t, std::int32_t> want;
  };
  for (const auto& c : std::vector<Case>{{100.9, 10.2, 0, 0, 2.0, {200, 20}},
                                         {1930, 50, 1920, 0, 1.0, {10, 50}},
                                         {5, 5, 10, 10, 1.5, {-8, -8}},
                                         {1e12, 0, 0, 0, 1.0, {2147483647, 0}}}) {
    EXPECT_EQ(pointer_in_monitor(c.x, c.y, c.ox, c.oy, c.scale), c.want) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace tavrel_lib::capture::gif
