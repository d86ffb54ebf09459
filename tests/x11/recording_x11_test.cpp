// A screen recording over the program's X11 screens: another client's
// window painted with a known pattern is recorded while the user clicks on
// it; the frame files hold the pattern, the GIF plays them at the
// recording's rate as ffprobe reads it, and the rings are where the clicks
// were.
#include "support/x11_test_support.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "pixgrab/x11_screens.h"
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
  user.move(700, 700);

  const tvl_models::RecordingConfig config{.region = {100, 100, 200, 100},
                                           .resolution = tvl_models::GifResolution::kSharp,
                                           .fps = 10,
                                           .quality = 10,
                                           .highlight_clicks = true};
  ASSERT_TRUE(recorder_->start(config).has_value());
  // Clicks at region pixels (50, 30) and (150, 70), reported as the input
  // listener reports a button press.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  user.move(150, 130);
  user.click(1);
  recorder_->record_click();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  user.move(250, 170);
  user.click(1);
  recorder_->record_click();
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
