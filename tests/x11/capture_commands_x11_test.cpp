// The capture commands and the MCP tools' screen file over the program's
// X11 screens: the pointer that another client warped, as the capture
// overlay's page reads it, and the monitor under it written as a PNG.
#include "support/x11_test_support.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "command_calls.h"
#include "pixgrab/x11_screens.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "support/monitors.h"
#include "support/painted_window.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/screen_file.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/commands/capture_commands.h"
#include "tavrel_lib/commands/capture_file_commands.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "pasteboard/pasteboard.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xvfb_display.h"

namespace {

using tavrel_lib::capture::scap_wrapper::MonitorRegistry;
using tavrel_lib::capture::scap_wrapper::ScreenCapturePermission;

void warp(int x, int y) {
  Display* dpy = XOpenDisplay(tvl_testing::XvfbDisplay::shared()->name().c_str());
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

TEST(CaptureCommandsX11, TheCursorPositionIsThePointerFromTheMainDisplaysBottomLeft) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  tavrel_lib::commands::Dispatcher dispatcher(app);
  tavrel_lib::commands::bind_capture_commands(dispatcher);
  tavrel_lib::commands::test::CommandCalls calls(dispatcher);
  // Before start-up installed the screens there is no position.
  EXPECT_EQ(calls.ok("get_cursor_position_for_capture"), nlohmann::json());

  std::shared_ptr<pixgrab::Screens> screens =
      std::move(pixgrab::X11Screens::open({.display = tvl_testing::XvfbDisplay::shared()->name()}).value());
  auto permission = std::make_shared<ScreenCapturePermission>([screens] { return screens->monitors(); });
  const auto registry = std::make_shared<MonitorRegistry>(screens, permission);
  app.manage(registry);
  struct Case {
    int x, y;
    double answer_x, answer_y;
    std::size_t monitor;
  } const cases[] = {
      {100, 0, 100, 1080, 0},     // the top edge is the main display's height
      {959, 1079, 959, 1, 0},
      {960, 200, 960, 880, 1},    // the second monitor
      {1919, 540, 1919, 540, 1},
  };
  const auto monitors = screens->monitors().value();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    warp(c.x, c.y);
    const auto answer = calls.ok("get_cursor_position_for_capture");
    EXPECT_EQ(answer, nlohmann::json::array({c.answer_x, c.answer_y}));
    const auto target = tavrel_lib::capture::basic::resolve_target_monitor(*registry);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->id, monitors[c.monitor].id);
  }
}

TEST(CaptureScreenToPngX11, WritesTheMonitorUnderThePointerAsPainted) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  const std::string display = tvl_testing::XvfbDisplay::shared()->name();
  std::shared_ptr<pixgrab::Screens> screens = std::move(pixgrab::X11Screens::open({.display = display}).value());
  auto permission = std::make_shared<ScreenCapturePermission>([screens] { return screens->monitors(); });
  MonitorRegistry registry(screens, permission);
  tvl_x11_test::PaintedWindow cover(display, 0, 0, 1920, 1080, true, 0, 0);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return cover.viewable(); }));
  warp(1500, 300);  // on the right-hand monitor
  tvl_testing::TempDir dir;
  const auto want = tvl_x11_test::expected_rgba(960, 0, 960, 1080);
  pasteboard::Image png;
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    const auto file = tavrel_lib::capture::screen_file::capture_screen_to_png(registry, dir.path());
    if (!file) return false;
    std::ifstream in(file->path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    png = pasteboard::decode_png(bytes).value_or(pasteboard::Image{});
    std::filesystem::remove(file->path);
    return file->width == 960 && png.rgba == want;
  }));
  EXPECT_EQ(png.width, 960u);
  EXPECT_EQ(png.height, 1080u);
}

// The display's screens with the right-hand monitor reported as a HiDPI
// panel does: half as many points as it has pixels, at scale 2.
class ScaleTwoOnTheRight : public pixgrab::Screens {
 public:
  explicit ScaleTwoOnTheRight(std::shared_ptr<pixgrab::Screens> real) : real_(std::move(real)) {}
  std::expected<std::vector<pixgrab::Monitor>, std::string> monitors() override {
    auto monitors = real_->monitors();
    if (monitors) {
      for (auto& m : *monitors) {
        if (m.x < 960) continue;
        m.width /= 2;
        m.height /= 2;
        m.scale_factor = 2.0;
      }
    }
    return monitors;
  }
  std::expected<pixgrab::Image, std::string> capture_monitor(std::uint32_t id) override {
    return real_->capture_monitor(id);
  }
  std::expected<pixgrab::Image, std::string> capture_region(std::uint32_t id, std::uint32_t x, std::uint32_t y,
                                                            std::uint32_t width, std::uint32_t height) override {
    return real_->capture_region(id, x, y, width, height);
  }
  std::expected<pixgrab::Image, std::string> capture_window(std::uint64_t id) override {
    return real_->capture_window(id);
  }
  std::expected<pixgrab::Point, std::string> pointer() override { return real_->pointer(); }
  void set_content_protected(std::uint64_t id, bool on) override { real_->set_content_protected(id, on); }

 private:
  std::shared_ptr<pixgrab::Screens> real_;
};

// The screenshot commands over the program's X11 screens and clipboard:
// capture files hold the painted pixels, a region on the scale-2 monitor
// the pixels under its points, and the clipboard holds the file's picture
// as another program reads it, until a copy that fails leaves it as it
// was.
TEST(CaptureFileCommandsX11, CaptureFilesAndTheClipboardAsOtherProgramsSeeThem) {
  using namespace std::chrono_literals;
  namespace fs = std::filesystem;
  ASSERT_TRUE(tvl_x11_test::split_screen());
  const std::string display = tvl_testing::XvfbDisplay::shared()->name();
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  std::shared_ptr<pixgrab::Screens> screens = std::make_shared<ScaleTwoOnTheRight>(
      std::move(pixgrab::X11Screens::open({.display = display}).value()));
  auto permission = std::make_shared<ScreenCapturePermission>([screens] { return screens->monitors(); });
  app.manage(std::make_shared<MonitorRegistry>(screens, permission));
  std::shared_ptr<pasteboard::Pasteboard> board =
      pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .display = display, .selection = {}});
  tvl_testing::TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  tavrel_lib::commands::CaptureFileCommandPorts ports;
  ports.environment.places = {home, home / "captures", home};
  ports.environment.temp_dir = [home]() -> std::expected<fs::path, std::string> { return home; };
  ports.environment.captures_dir = [home] { return tavrel_lib::capture::basic::ensure_captures_dir(home / "captures"); };
  ports.files.captures_dir = ports.environment.captures_dir;
  ports.thumbnail_folder = ports.environment.temp_dir;
  ports.clipboard = [board](shell::App&) { return board; };
  tavrel_lib::commands::Dispatcher dispatcher(app);
  tavrel_lib::commands::bind_capture_file_commands(dispatcher, std::move(ports));
  tavrel_lib::commands::test::CommandCalls calls(dispatcher);

  tvl_x11_test::PaintedWindow cover(display, 0, 0, 1920, 1080, true, 0, 0);
  tvl_x11_test::PaintedWindow window(display, 100, 100, 240, 160, true, 5000, 5000);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return cover.viewable() && window.viewable(); }));
  const auto right = screens->monitors().value()[1];
  const auto pixels_of = [](const nlohmann::json& answer) {
    return tavrel_lib::capture::basic::read_background_lz4(answer["path"].get<std::string>()).value().pixels;
  };
  nlohmann::json answer;
  const auto want_monitor = tvl_x11_test::expected_rgba(960, 0, 960, 1080);
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    answer = calls.ok("capture_monitor", {{"monitorId", right.id}});
    return answer["width"] == 960 && pixels_of(answer) == want_monitor;
  })) << answer;
  // Points of the desktop: at scale 2, (1060, 50) is the pixel (200, 100)
  // of the right-hand monitor and 40 × 30 points are 80 × 60 pixels; on
  // the left-hand one points are pixels.
  struct Region {
    int x, y, width, height;
    int pixel_x, pixel_y, pixel_width, pixel_height;
  } const regions[] = {{1060, 50, 40, 30, 960 + 200, 100, 80, 60}, {400, 300, 30, 20, 400, 300, 30, 20}};
  for (const auto& r : regions) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    const auto want = tvl_x11_test::expected_rgba(r.pixel_x, r.pixel_y, r.pixel_width, r.pixel_height);
    EXPECT_TRUE(tvl_x11_test::eventually([&] {
      answer = calls.ok("capture_region", {{"region", {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}}});
      return answer["width"] == r.pixel_width && answer["height"] == r.pixel_height && pixels_of(answer) == want;
    })) << answer;
  }
  const auto want_window = tvl_x11_test::expected_rgba(5000, 5000, 240, 160);
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    answer = calls.ok("capture_window", {{"windowId", window.id()}});
    return answer["height"] == 160 && pixels_of(answer) == want_window;
  })) << answer;

  const auto xclip_png = [&]() -> pasteboard::Image {
    const auto out = home / "xclip.out";
    fs::remove(out);
    tvl_testing::ChildProcess reader({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"},
                                     {.env = {"DISPLAY=" + display}, .output_file = out.string()});
    if (reader.wait_for(10s) != 0) return {};
    return pasteboard::decode_png(tvl_testing::read_file(out)).value_or(pasteboard::Image{});
  };
  const pasteboard::Image picture{3, 2, {9, 8, 7, 255, 0, 0, 0, 0, 255, 0, 0, 128, 1, 2, 3, 4, 5, 6, 7, 8, 200, 100, 50, 255}};
  std::ofstream(home / "shot.png", std::ios::binary) << *pasteboard::encode_png(picture);
  std::ofstream(home / "broken.png", std::ios::binary) << "\x89PNG not really";
  EXPECT_EQ(calls.ok("copy_image_to_clipboard", {{"path", (home / "shot.png").string()}}), nlohmann::json());
  EXPECT_EQ(xclip_png(), picture);
  for (const auto& refused : {home / "broken.png", fs::path("/etc/passwd"), home / "missing.png"}) {
    EXPECT_TRUE(calls.error("copy_image_to_clipboard", {{"path", refused}}).starts_with("Failed to load image: "));
    EXPECT_EQ(xclip_png(), picture) << refused;
  }
}

}  // namespace
