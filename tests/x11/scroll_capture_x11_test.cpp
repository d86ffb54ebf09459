// The scrolling capture over the X11 screens and XTest input: another
// program shows a tall page of known content and scrolls it a fixed number
// of pixels a wheel click; an automatic capture scrolls it to its end and
// writes the page, the memory budget stops the capture and its scrolling
// together, and the older key-driven capture runs as a task while the
// commands keep answering.
#include "support/x11_test_support.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <thread>

#include "command_calls.h"
#include "keyhook/hook.h"
#include "pixgrab/x11_screens.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "support/tall_page.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/region_coords.h"
#include "tavrel_lib/capture/scroll_capture.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/scroll_commands.h"
#include "tvl_image/picture.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xvfb_display.h"

namespace {

namespace scroll = tavrel_lib::capture::scroll;
using tavrel_lib::capture::scap_wrapper::MonitorRegistry;
using tavrel_lib::capture::scap_wrapper::ScreenCapturePermission;
using tvl_models::Region;

constexpr int kWidth = 800;
constexpr int kView = 600;
constexpr int kPage = 6000;
constexpr int kPerClick = 40;
constexpr int kPerKey = 20;

// The page program, asked for the screen's top-left corner; where its
// content shows is asked of the server.
class PageWindow {
 public:
  explicit PageWindow(const tvl_testing::TempDir& dir, int page_rows = kPage)
      : out_(dir / "page.out"),
        child_({SCROLLED_PAGE_BINARY, "0", "0", std::to_string(kWidth), std::to_string(kView), std::to_string(page_rows),
                std::to_string(kPerClick), std::to_string(kPerKey)},
               {.env = {"DISPLAY=" + tvl_testing::XvfbDisplay::shared()->name()}, .output_file = out_.string()}) {}

  // The window, once it is shown.
  ::Window wait_ready() {
    ::Window id = 0;
    tvl_x11_test::eventually(
        [&] {
          std::smatch m;
          const std::string text = output();
          static const std::regex ready("ready (0x[0-9a-f]+)");
          if (!std::regex_search(text, m, ready)) return false;
          id = std::stoul(m[1].str(), nullptr, 16);
          return true;
        },
        std::chrono::seconds(20));
    return id;
  }
  // The window's content on the screen, in root coordinates.
  static Region placed(Display* dpy, ::Window window, int height = kView) {
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return Region{x, y, static_cast<std::uint32_t>(kWidth), static_cast<std::uint32_t>(height)};
  }
  // The last offset it printed; 0 before any scroll.
  int offset() const {
    const std::string text = output();
    const auto at = text.rfind("offset ");
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + 7));
  }
  std::string output() const { return std::filesystem::exists(out_) ? tvl_testing::read_file(out_) : std::string(); }

 private:
  std::filesystem::path out_;
  tvl_testing::ChildProcess child_;
};

struct X11Rig {
  X11Rig() {
    const std::string display = tvl_testing::XvfbDisplay::shared()->name();
    screens = std::move(pixgrab::X11Screens::open({.display = display}).value());
    permission = std::make_shared<ScreenCapturePermission>([this] { return screens->monitors(); });
    registry = std::make_shared<MonitorRegistry>(screens, permission);
    hook = keyhook::create_hook({.backend = keyhook::Backend::X11, .display = display});
    dpy = XOpenDisplay(display.c_str());
  }
  ~X11Rig() {
    capture.reset();
    XCloseDisplay(dpy);
  }

  void focus(::Window window) {
    XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
  }

  scroll::ScrollPorts ports(::Window page) {
    scroll::ScrollPorts p;
    p.overlay_geometry = [] { return std::expected<scroll::OverlayGeometry, std::string>(scroll::OverlayGeometry{1.0, 0, 0, 0}); };
    p.grab = [this](std::optional<std::uint32_t> id, std::int32_t ox, std::int32_t oy,
                    const Region& rect) -> std::expected<scroll::RgbaImage, scroll::GrabError> {
      auto monitor = registry->capture_monitor_by_id(id, ox, oy);
      if (!monitor) return std::unexpected(scroll::GrabError{true, monitor.error()});
      const auto fitted = tavrel_lib::capture::region_coords::clamp_region_to_monitor(
          static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y), rect.width, rect.height, *monitor);
      auto image = registry->capture_monitor_region(*monitor, fitted.x, fitted.y, fitted.width, fitted.height);
      if (!image) return std::unexpected(scroll::GrabError{false, image.error()});
      return scroll::RgbaImage{image->width, image->height, std::move(image->rgba)};
    };
    p.emit_capture = [this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
    };
    p.emit_all = p.emit_capture;
    p.restore_last_window = [this, page] { focus(page); };
    p.focus_app_at_point = [this, page](std::int32_t, std::int32_t) {
      focus(page);
      return true;
    };
    p.exclude_overlay = [] { return std::expected<void, std::string>(); };
    p.captures_dir = [this] { return std::expected<std::filesystem::path, std::string>(dir.path()); };
    p.open_editor = [](const std::string&, std::uint32_t, std::uint32_t) { return std::expected<void, std::string>(); };
    p.simulate = [this](const keyhook::HookEventKind& e) { return hook->simulate(e).has_value(); };
    return p;
  }

  bool said(std::string_view name) {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(events, [&](const auto& e) { return e.first == name; });
  }

  tvl_testing::TempDir dir;
  std::shared_ptr<pixgrab::Screens> screens;
  std::shared_ptr<ScreenCapturePermission> permission;
  std::shared_ptr<MonitorRegistry> registry;
  std::unique_ptr<keyhook::Hook> hook;
  Display* dpy = nullptr;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::shared_ptr<scroll::ScrollCapture> capture;
};

// The PNG's pixels, and how much of it differs from the page and how far
// from a seam the differing rows lie: the page moves by whole clicks, so a
// frame's edge on the stitched picture falls on the first frame's end plus
// a multiple of `step`.
struct Comparison {
  double differing = 1;
  int far_from_seam = 0;  // rows differing more than 2 rows from every seam
  std::uint32_t height = 0;
};

Comparison compare_with_page(const std::filesystem::path& path, int step) {
  const std::string bytes = tvl_testing::read_file(path);
  const auto picture = tvl_image::load(bytes, tvl_image::ImageFormat::Png);
  if (!picture) return {};
  const auto rgba = tvl_image::to_rgba8(*picture);
  Comparison c;
  c.height = rgba.height;
  if (rgba.width != static_cast<std::uint32_t>(kWidth)) return c;
  const std::vector<std::uint8_t> want = tvl_x11_test::tall_page_rgba(kWidth, 0, rgba.height);
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < rgba.height; ++y) {
    bool row_differs = false;
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const std::size_t i = (std::size_t{y} * rgba.width + x) * 4;
      for (int ch = 0; ch < 3; ++ch) {
        if (std::abs(int(rgba.rgba[i + ch]) - int(want[i + ch])) > 8) {
          ++differ;
          row_differs = true;
          break;
        }
      }
    }
    if (row_differs && step > 0) {
      const int from_end = (static_cast<int>(y) - kView) % step;
      const int distance = std::min(std::abs(from_end), step - std::abs(from_end));
      if (distance > 2) ++c.far_from_seam;
    }
  }
  c.differing = static_cast<double>(differ) / (static_cast<double>(rgba.width) * rgba.height);
  return c;
}

TEST(ScrollCaptureX11, AnAutomaticCaptureWritesThePageItScrolledThrough) {
  X11Rig rig;
  PageWindow page(rig.dir);
  const ::Window window = page.wait_ready();
  ASSERT_NE(window, 0u);
  rig.capture = std::make_shared<scroll::ScrollCapture>(rig.ports(window));
  ASSERT_TRUE(rig.capture->start_auto({PageWindow::placed(rig.dpy, window), 0, 0, 200, std::nullopt, std::nullopt,
                                       tvl_models::ScrollDirection::kVertical})
                  .has_value());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return rig.said("scroll-capture-auto-paused"); }, std::chrono::seconds(180)));
  EXPECT_EQ(page.offset(), kPage - kView) << "scrolled to the end";
  ASSERT_TRUE(tvl_x11_test::eventually([&] {
    const auto facts = rig.capture->session_facts();
    return facts && facts->merged_count == facts->frames;
  }));
  ASSERT_TRUE(rig.capture->stop_capture().has_value());
  rig.capture->wait_for_stitches();
  std::filesystem::path written;
  for (const auto& entry : std::filesystem::directory_iterator(rig.dir.path())) {
    if (entry.path().filename().string().starts_with("scroll_")) written = entry.path();
  }
  ASSERT_FALSE(written.empty());
  const Comparison stitched = compare_with_page(written, kPerClick);
  // Shifts found to a fraction of a row may round the whole a row short.
  EXPECT_NEAR(static_cast<double>(stitched.height), kPage, 2);
  EXPECT_LE(stitched.differing, 0.01);
  EXPECT_EQ(stitched.far_from_seam, 0);
}

TEST(ScrollCaptureX11, TheMemoryLimitStopsTheFramesAndTheScrolling) {
  X11Rig rig;
  PageWindow page(rig.dir);
  const ::Window window = page.wait_ready();
  ASSERT_NE(window, 0u);
  auto ports = rig.ports(window);
  ports.budget_bytes = 5ull * kWidth * kView * 4;
  rig.capture = std::make_shared<scroll::ScrollCapture>(std::move(ports));
  ASSERT_TRUE(rig.capture->start_auto({PageWindow::placed(rig.dpy, window), 0, 0, 200, std::nullopt, std::nullopt,
                                       tvl_models::ScrollDirection::kVertical})
                  .has_value());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return rig.said("scroll-capture-limit"); }, std::chrono::seconds(60)));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return !rig.capture->auto_active(); }));
  const int stopped_at = page.offset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(page.offset(), stopped_at) << "the page is not scrolled on once no frame is taken";
  EXPECT_LT(stopped_at, kPage - kView);
}

TEST(ScrollCaptureX11, TheKeyDrivenCaptureRunsAsATaskWhileCommandsAnswer) {
  X11Rig rig;
  PageWindow page(rig.dir, 1400);
  const ::Window window = page.wait_ready();
  ASSERT_NE(window, 0u);
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  rig.capture = std::make_shared<scroll::ScrollCapture>(rig.ports(window));
  app.manage(rig.capture);
  tavrel_lib::commands::Dispatcher dispatcher(app);
  tavrel_lib::commands::bind_scroll_commands(dispatcher);
  tavrel_lib::commands::test::CommandCalls calls(dispatcher);

  const Region at = PageWindow::placed(rig.dpy, window);
  std::atomic<bool> done{false};
  std::string answer;
  ASSERT_TRUE(dispatcher.invoke(
      {.command = "auto_scroll_capture",
       .payload = nlohmann::json{{"config", {{"region", {at.x, at.y, at.width, at.height}}, {"scroll_amount", 0}, {"scroll_delay", 0},
                                             {"max_scrolls", 20}}}}
                      .dump(),
       .window = "capture",
       .webviews = {"capture"}},
      [&](tavrel_lib::commands::CommandResult result) {
        answer = result ? *result : "error: " + result.error();
        done = true;
      }));
  std::chrono::milliseconds slowest{0};
  int asked = 0;
  while (!done) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(calls.ok("get_scroll_stitching_status", {{"path", "/nowhere.png"}}), nlohmann::json());
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began));
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_LT(asked, 3000) << "the capture did not end";
  }
  std::cout << "asked " << asked << " times during the capture, slowest answer " << slowest.count() << " ms\n";
  EXPECT_GT(asked, 10);
  EXPECT_LT(slowest.count(), 50);
  const auto result = nlohmann::json::parse(answer);
  ASSERT_TRUE(result.contains("path")) << answer;
  EXPECT_EQ(result["width"], kWidth);
  EXPECT_EQ(result["height"], 1400);
  EXPECT_EQ(page.offset(), 1400 - kView);
  const Comparison c = compare_with_page(result["path"].get<std::string>(), 0);
  EXPECT_LE(c.differing, 0.01);
}

}  // namespace
