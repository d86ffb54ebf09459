// A screen recording over the program's X11 screens: another client's
// window painted with a known pattern is recorded while the user clicks on
// it, the clicks heard by the program's input listener; the frame files
// hold the pattern, the GIF plays them at the recording's rate as ffprobe
// reads it, and the rings are where the clicks were. Pausing, the frame
// limit, a second start and a cancel on the real screen.
#include "support/x11_test_support.h"
#include "support/snippet_store.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "pixgrab/x11_screens.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/setup/platform.h"
#include "tvl_runtime/runtime.h"
#include "support/monitors.h"
#include "support/painted_window.h"
#include "tavrel_lib/capture/encoding_status.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/screen_permission.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/raw_frames.h"
#include "tvl_testing/program_output.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
namespace gif = tavrel_lib::capture::gif;
using tavrel_lib::capture::scap_wrapper::MonitorRegistry;
using tavrel_lib::capture::scap_wrapper::ScreenCapturePermission;

// The program's input listener on this display (X RECORD, through the
// expansion engine as start-up makes it), its button presses handed to the
// recorder as the capture service hands them.
class ClickListener {
 public:
  explicit ClickListener(const std::shared_ptr<gif::GifRecorder>& recorder) {
    (void)app_.create_window({.label = "main"});
    engine_ = std::make_shared<tavrel_lib::keyboard::Engine>(app_, tvl_x11_test::open_snippet_store(dir_ / "db"),
                                                             tavrel_lib::setup::engine_platform(
                                                                 tavrel_lib::setup::Platform::X11));
    (void)app_.manage(engine_);
    loop_ = std::thread([this] { app_.run(); });
    engine_->set_button_press_hook([this, weak = std::weak_ptr<gif::GifRecorder>(recorder)] {
      if (const auto held = weak.lock()) held->record_click();
      ++presses_;
    });
    engine_->start_listener();
  }
  ~ClickListener() {
    engine_->shutdown();
    app_.exit(0);
    loop_.join();
  }
  ClickListener(const ClickListener&) = delete;
  ClickListener& operator=(const ClickListener&) = delete;

  // The listener's recording starts a moment after it is asked for: the
  // user clicks at (`x`, `y`) until a press is heard.
  bool heard_once(tvl_testing::XTestUser& user, int x, int y) {
    return tvl_x11_test::eventually([&] {
      user.move(x, y);
      user.click(1);
      return tvl_x11_test::eventually([&] { return presses_.load() > 0; }, std::chrono::milliseconds(200));
    });
  }
  // A click where the pointer is, once the recorder has heard it.
  bool click(tvl_testing::XTestUser& user) {
    const int before = presses_.load();
    user.click(1);
    return tvl_x11_test::eventually([&] { return presses_.load() > before; });
  }

 private:
  tvl_testing::TempDir dir_;
  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<tavrel_lib::keyboard::Engine> engine_;
  std::thread loop_;
  std::atomic<int> presses_{0};
};

class RecordingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tvl_x11_test::split_screen());
    screens_ = std::move(pixgrab::X11Screens::open({.display = tvl_testing::XvfbDisplay::shared()->name()}).value());
    registry_ = std::make_shared<MonitorRegistry>(
        screens_, std::make_shared<ScreenCapturePermission>([s = screens_] { return s->monitors(); }));
    const auto first = screens_->monitors().value().front();
    gif::RecorderPorts ports;
    ports.registry = [r = registry_] { return r; };
    ports.overlay = [first] { return std::optional<gif::OverlayPlace>({.scale = 1.0, .x = 0, .y = 0, .monitor_id = first.id}); };
    ports.captures_dir = [this] { return std::expected<fs::path, std::string>(dir_.path()); };
    ports.open_editor = [](const std::string&, std::uint32_t, std::uint32_t) {
      return std::expected<std::string, std::string>("editor_1");
    };
    ports.emit = [this](std::string_view event, std::string) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(event);
    };
    ports.blocking = [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(work));
    };
    recorder_ = std::make_shared<gif::GifRecorder>(std::move(ports));
  }
  void TearDown() override {
    if (recorder_) recorder_->shutdown();
  }
  void run_posted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
  }
  std::vector<fs::path> frame_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with(".gif_frames_")) out.push_back(entry.path());
    }
    return out;
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<pixgrab::Screens> screens_;
  std::shared_ptr<MonitorRegistry> registry_;
  std::shared_ptr<gif::GifRecorder> recorder_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::function<void()>> posted_;
};

TEST_F(RecordingX11, TwoSecondsOfAClickedWindowBecomeAGifOfItsFramesWithRings) {
  tvl_x11_test::PaintedWindow painted(tvl_testing::XvfbDisplay::shared()->name(), 50, 60, 400, 300, true, 50, 60);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return painted.viewable(); }));
  tvl_testing::XTestUser user;
  ASSERT_TRUE(user.connected());
  ClickListener listener(recorder_);
  // Outside the window, before the recording: no ring anywhere.
  ASSERT_TRUE(listener.heard_once(user, 700, 700));

  const tvl_models::RecordingConfig config{.region = {100, 100, 200, 100},
                                           .resolution = tvl_models::GifResolution::kSharp,
                                           .fps = 10,
                                           .quality = 10,
                                           .highlight_clicks = true};
  ASSERT_TRUE(recorder_->start(config).has_value());
  // Clicks at region pixels (50, 30) and (150, 70), each heard by the
  // listener before the pointer moves on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  user.move(150, 130);
  ASSERT_TRUE(listener.click(user));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  user.move(250, 170);
  ASSERT_TRUE(listener.click(user));
  user.move(700, 700);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  const auto folder = frame_folders();
  ASSERT_EQ(folder.size(), 1u);
  auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  // About 10 a second, fewer when captures take long.
  EXPECT_GE(stopped->frame_count, 12u);
  EXPECT_LE(stopped->frame_count, 22u);
  recorder_->join_workers();

  // The files are numbered without a gap, each 200 × 100 × 4 bytes, and a
  // frame without a ring holds the window's pattern.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder.front())) {
    ++files;
    EXPECT_EQ(fs::file_size(entry.path()), 200u * 100u * 4u);
  }
  for (std::uint32_t i = 0; i < files; ++i) {
    EXPECT_TRUE(fs::exists(folder.front() / tvl_capture_encode::gif_codec::raw_frame_file_name(i))) << i;
  }
  const auto first = tvl_capture_encode::gif_codec::read_raw_frame_rgb(folder.front(), 200u * 100u * 4u, 0).value();
  const auto want = tvl_x11_test::expected_rgba(100, 100, 200, 100);
  std::size_t same = 0;
  for (std::size_t p = 0; p < 200u * 100u; ++p) {
    same += first[p * 3] == want[p * 4] && first[p * 3 + 1] == want[p * 4 + 1] && first[p * 3 + 2] == want[p * 4 + 2];
  }
  EXPECT_EQ(same, 200u * 100u) << "the first frame is not the window's pattern";

  run_posted();
  const auto status = tavrel_lib::capture::gif::recording_encoding_status(stopped->path);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(tavrel_lib::capture::gif::to_json_text(*status), R"({"status":"ready","width":200,"height":100})");

  // ffprobe sees every frame, 10 cs each (equal frames merged into one
  // that lasts as long as they do).
  const auto probed = nlohmann::json::parse(tvl_testing::program_output(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=width,height,nb_read_frames:format=duration",
       "-of", "json", stopped->path}));
  EXPECT_EQ(probed["streams"][0]["width"], 200);
  EXPECT_EQ(probed["streams"][0]["height"], 100);
  const auto decoded = tvl_capture_encode::gif_codec::decode_gif_to_frames(stopped->path).value();
  std::uint32_t centiseconds = 0;
  for (const auto& frame : decoded.frames) centiseconds += frame.delay_cs;
  EXPECT_EQ(centiseconds, files * 10);
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), files * 0.1, 0.011);
  EXPECT_EQ(std::stoul(probed["streams"][0]["nb_read_frames"].get<std::string>()), decoded.frames.size());

  // Each click's ring shows in some frame, centred on its point.
  const auto ring_near = [&](int cx, int cy) {
    for (const auto& frame : decoded.frames) {
      int hits = 0;
      for (int dy = -14; dy <= 14; ++dy) {
        for (int dx = -14; dx <= 14; ++dx) {
          const int x = cx + dx;
          const int y = cy + dy;
          if (x < 0 || y < 0 || x >= 200 || y >= 100) continue;
          const std::size_t k = (static_cast<std::size_t>(y) * 200 + static_cast<std::size_t>(x)) * 3;
          // The palette may move the blue a little.
          hits += std::abs(frame.rgb[k] - 30) < 12 && std::abs(frame.rgb[k + 1] - 144) < 12 && frame.rgb[k + 2] > 235;
        }
      }
      if (hits > 20) return true;
    }
    return false;
  };
  EXPECT_TRUE(ring_near(50, 30));
  EXPECT_TRUE(ring_near(150, 70));
  EXPECT_FALSE(ring_near(100, 50)) << "a ring where nobody clicked";
}

TEST_F(RecordingX11, APauseFreezesTheFramesAndTheClockOfTheScreensRecording) {
  tvl_x11_test::PaintedWindow painted(tvl_testing::XvfbDisplay::shared()->name(), 50, 60, 400, 300, true, 50, 60);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return painted.viewable(); }));
  const auto count = [&] { return recorder_->status().value().frame_count; };
  ASSERT_TRUE(recorder_->start({.region = {100, 100, 120, 80}, .resolution = tvl_models::GifResolution::kSharp, .fps = 20, .quality = 10}).has_value());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return count() >= 3; }));
  EXPECT_TRUE(recorder_->toggle_pause().value().is_paused);
  // What was on its way in is written; then nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto held = recorder_->status().value();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto later = recorder_->status().value();
  EXPECT_EQ(later.frame_count, held.frame_count);
  EXPECT_FLOAT_EQ(later.duration, held.duration);
  EXPECT_FALSE(recorder_->toggle_pause().value().is_paused);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return count() >= later.frame_count + 3; }));
  // The clock went on from where it stood: the pause is not in it.
  EXPECT_LT(recorder_->status().value().duration, later.duration + 1.0F);
  const auto folder = frame_folders().front();
  const auto stopped = recorder_->stop();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  recorder_->join_workers();
  for (std::uint32_t i = 0; i < stopped->frame_count; ++i) {
    EXPECT_EQ(fs::file_size(folder / tvl_capture_encode::gif_codec::raw_frame_file_name(i)), 120u * 80u * 4u) << i;
  }
  run_posted();
}

TEST_F(RecordingX11, AFrameLimitOfFiveWritesFiveFilesAndASecondStartOrACancelMakeNoOtherFolder) {
  tvl_x11_test::PaintedWindow painted(tvl_testing::XvfbDisplay::shared()->name(), 50, 60, 400, 300, true, 50, 60);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return painted.viewable(); }));
  const auto said_limit = [&] {
    std::lock_guard lock(mutex_);
    return std::count(events_.begin(), events_.end(), std::string(gif::kMaxFramesEvent));
  };
  ASSERT_TRUE(recorder_->start({.region = {100, 100, 120, 80}, .resolution = tvl_models::GifResolution::kSharp, .fps = 30, .quality = 10, .max_frames = 5}).has_value());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return said_limit() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto status = recorder_->status().value();
  EXPECT_EQ(status.frame_count, 5u);
  EXPECT_TRUE(status.is_recording) << "the limit ends the frames, not the recording";
  EXPECT_EQ(said_limit(), 1);
  auto folders = frame_folders();
  ASSERT_EQ(folders.size(), 1u);
  const auto folder = folders.front();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 5);
  const auto want = tvl_x11_test::expected_rgba(100, 100, 120, 80);
  for (std::uint32_t i = 0; i < 5; ++i) {
    const auto rgb = tvl_capture_encode::gif_codec::read_raw_frame_rgb(folder, 120u * 80u * 4u, i).value();
    std::size_t same = 0;
    for (std::size_t p = 0; p < 120u * 80u; ++p) same += rgb[p * 3] == want[p * 4] && rgb[p * 3 + 2] == want[p * 4 + 2];
    EXPECT_EQ(same, 120u * 80u) << "frame " << i;
  }

  EXPECT_EQ(recorder_->start({.region = {10, 10, 50, 50}, .fps = 10, .quality = 10}).error(),
            "Recording already in progress");
  EXPECT_EQ(frame_folders(), std::vector<fs::path>{folder});
  EXPECT_TRUE(recorder_->status().value().is_recording);

  recorder_->cancel();
  EXPECT_TRUE(frame_folders().empty());
  EXPECT_EQ(recorder_->status().error(), "No recording session");
}

TEST_F(RecordingX11, AStartACancelAndAStartWithinASecondNeverMixTheirRegions) {
  tvl_x11_test::PaintedWindow painted(tvl_testing::XvfbDisplay::shared()->name(), 50, 60, 400, 300, true, 50, 60);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return painted.viewable(); }));
  // Two places of the pattern that share no pixel value at their corner.
  const tvl_models::Region first{60, 70, 100, 80};
  const tvl_models::Region second{260, 230, 100, 80};
  const auto want = tvl_x11_test::expected_rgba(second.x, second.y, 100, 80);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder_->start({.region = first, .resolution = tvl_models::GifResolution::kSharp, .fps = 30, .quality = 10}).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(90));
    // As closing the overlay does: the threads are not waited for.
    recorder_->cancel_on_window_close();
    ASSERT_TRUE(recorder_->start({.region = second, .resolution = tvl_models::GifResolution::kSharp, .fps = 30, .quality = 10}).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return recorder_->status().value().frame_count >= 3; }));
    const auto folders = frame_folders();
    ASSERT_EQ(folders.size(), 1u);
    const auto stopped = recorder_->stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    recorder_->join_workers();
    for (std::uint32_t i = 0; i < stopped->frame_count; ++i) {
      const auto rgb = tvl_capture_encode::gif_codec::read_raw_frame_rgb(folders.front(), 100u * 80u * 4u, i);
      ASSERT_TRUE(rgb.has_value()) << rgb.error();
      std::size_t same = 0;
      for (std::size_t p = 0; p < 100u * 80u; ++p) {
        same += (*rgb)[p * 3] == want[p * 4] && (*rgb)[p * 3 + 1] == want[p * 4 + 1] && (*rgb)[p * 3 + 2] == want[p * 4 + 2];
      }
      ASSERT_EQ(same, 100u * 80u) << "frame " << i << " is not all of the second region";
    }
    run_posted();
  }
}

TEST_F(RecordingX11, ThePointerIsDrawnAsTheScreensOwnCursorPicture) {
  tvl_x11_test::PaintedWindow painted(tvl_testing::XvfbDisplay::shared()->name(), 50, 60, 400, 300, true, 50, 60);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return painted.viewable(); }));
  tvl_testing::XTestUser user;
  ASSERT_TRUE(user.connected());
  user.move(200, 150);  // region pixel (100, 50)
  const auto cursor = screens_->cursor_image();
  ASSERT_TRUE(cursor.has_value()) << cursor.error();
  ASSERT_GT(cursor->width, 0u);
  const tvl_models::RecordingConfig config{.region = {100, 100, 200, 100},
                                           .resolution = tvl_models::GifResolution::kSharp,
                                           .fps = 10,
                                           .quality = 10,
                                           .show_cursor = true};
  ASSERT_TRUE(recorder_->start(config).has_value());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return recorder_->status().value().frame_count >= 2; }));
  const auto folder = frame_folders().front();
  ASSERT_TRUE(recorder_->stop().has_value());
  recorder_->join_workers();
  const auto frame = tvl_capture_encode::gif_codec::read_raw_frame_rgb(folder, 200u * 100u * 4u, 1).value();
  const auto want = tvl_x11_test::expected_rgba(100, 100, 200, 100);
  // Every opaque pixel of the picture is where the hot spot puts it; the
  // frame is the window's pattern elsewhere.
  std::size_t opaque = 0;
  std::size_t placed = 0;
  for (std::uint32_t cy = 0; cy < cursor->height; ++cy) {
    for (std::uint32_t cx = 0; cx < cursor->width; ++cx) {
      const std::uint8_t* c = &cursor->rgba[(std::size_t{cy} * cursor->width + cx) * 4];
      const int x = 100 - cursor->hot_x + static_cast<int>(cx);
      const int y = 50 - cursor->hot_y + static_cast<int>(cy);
      if (c[3] != 255 || x < 0 || y < 0 || x >= 200 || y >= 100) continue;
      ++opaque;
      const std::size_t k = (static_cast<std::size_t>(y) * 200 + static_cast<std::size_t>(x)) * 3;
      placed += frame[k] == c[0] && frame[k + 1] == c[1] && frame[k + 2] == c[2];
    }
  }
  EXPECT_GT(opaque, 10u);
  EXPECT_EQ(placed, opaque);
  const std::size_t far = (90u * 200u + 10u) * 3u;
  EXPECT_EQ(frame[far], want[(90u * 200u + 10u) * 4u]);
  run_posted();
}

}  // namespace
