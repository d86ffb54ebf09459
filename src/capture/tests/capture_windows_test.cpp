// The editors and pins a capture opens, on the headless shell: their
// addresses, their one numbering, where they go and how large they are,
// and what a pin keeps until it closes.
#include "tavrel_lib/capture/capture_windows.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/capture/capture_service.h"
#include "tvl_testing/main_loop.h"

namespace tavrel_lib::capture {
namespace {

TEST(EditorUrl, CarriesTheImageTheMonitorAndTheMarksInOrder) {
  struct Case {
    const char* name;
    EditorRequest request;
    std::int32_t mon_x;
    double scale;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"plain", {"/tmp/shot.png", 600, 400, 10, 20, {}, {}}, 0, 1.0,
       "/#/editor?id=7&path=%2Ftmp%2Fshot.png&width=600&height=400&x=10&y=20&monX=0&monY=0"},
      {"encoded bytes, no place", {"/tmp/a b/\xC3\xBC~-_.png", 1, 1, {}, {}, {}, {}}, 0, 1.0,
       "/#/editor?id=7&path=%2Ftmp%2Fa%20b%2F%C3%BC~-_.png&width=1&height=1&x=0&y=0&monX=0&monY=0"},
      {"left of the main display", {"a", 1, 1, -20, 5, false, false}, -1440, 2.0,
       "/#/editor?id=7&path=a&width=1&height=1&x=-20&y=5&monX=-1440&monY=0"},
      {"the session's scale", {"a", 1, 1, 0, 0, {}, true}, 0, 1.5,
       "/#/editor?id=7&path=a&width=1&height=1&x=0&y=0&monX=0&monY=0&sf=1.5&crop=1"},
      {"pending before the crop", {"a", 1, 1, 0, 0, true, true}, 0, 2.0,
       "/#/editor?id=7&path=a&width=1&height=1&x=0&y=0&monX=0&monY=0&pending=1&sf=2&crop=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_url(7, c.request, c.mon_x, 0, c.scale), c.url) << c.name;
  EXPECT_EQ(empty_editor_url(3, true), "/#/editor?id=3&path=&width=0&height=0&x=0&y=0&monX=0&monY=0&mode=recording");
  EXPECT_EQ(editor_title("/x/rec.GIF"), "GIF Editor");
  EXPECT_EQ(editor_title("/x/rec.gif.png"), "Screenshot Editor");
  // Centred on its monitor, or at its edge when the monitor is smaller.
  EXPECT_EQ(editor_position({.x = -1440, .y = 0, .width = 1440, .height = 900}), (std::pair{-1376.0, 34.0}));
  EXPECT_EQ(editor_position({.x = 0, .y = 0, .width = 1280, .height = 800}), (std::pair{0.0, 0.0}));
}

TEST(PinSize, CapturedPixelsAtTheSessionsScale) {
  const auto at_two = pin_size(1600, 1000, 2.0);
  EXPECT_EQ(at_two.width, 800);
  EXPECT_EQ(at_two.height, 500);
  EXPECT_DOUBLE_EQ(at_two.aspect, 1.6);
  // A scale of nearly nothing would make a window of millions of points.
  const auto tiny = pin_size(400, 300, 0.001);
  EXPECT_EQ(tiny.width, 1600);
  EXPECT_EQ(tiny.height, 1200);
  EXPECT_EQ(pin_size(400, 300, std::nan("")).width, 1600);
  EXPECT_EQ(text_pin_size(100, 100), (std::pair{320, 220}));
  EXPECT_EQ(text_pin_size(5000, 5000), (std::pair{1040, 960}));
  EXPECT_EQ(text_pin_size(500, std::nullopt), (std::pair{420, 320}));
  EXPECT_EQ(pin_url(2, {"/p q", 4, 3, 5, {}, ""}), "/#/pin?id=2&path=%2Fp%20q&width=4&height=3&x=5&y=0&originalPath=");
}

TEST(PinText, CutOnACharacterBoundary) {
  const std::string whole(kMostPinText, 'a');
  EXPECT_EQ(cut_pin_text(whole), whole);
  const std::string straddling = std::string(kMostPinText - 1, 'a') + "\xC3\xA9";
  EXPECT_EQ(cut_pin_text(straddling).size(), kMostPinText - 1);
  const std::string after = std::string(kMostPinText, 'a') + "\xC3\xA9";
  EXPECT_EQ(cut_pin_text(after).size(), kMostPinText);
}

struct Windows : ::testing::Test {
  Windows() {
    CaptureWindowPorts ports;
    ports.primary_monitor = [this] { return primary; };
    ports.image_size = [](const std::string& path) -> std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> {
      if (path == "/shots/wide.png") return std::pair{1600u, 1000u};
      return std::unexpected(std::string("cannot open ") + path);
    };
    ports.place_and_show = [this](std::shared_ptr<shell::Window> window, std::optional<std::pair<double, double>> at,
                                  double width, double height) {
      placed.push_back({window->config().label, at, width, height});
      window->show();
    };
    windows = std::make_shared<CaptureWindows>(app, state, std::move(ports));
    loop = tvl_testing::run_main_loop(app);
  }
  ~Windows() override {
    app.exit(0);
    loop.join();
  }
  std::shared_ptr<shell::HeadlessWindow> window(const std::string& label) {
    auto found = app.window(label);
    return found ? std::dynamic_pointer_cast<shell::HeadlessWindow>(*found) : nullptr;
  }

  struct Placed {
    std::string label;
    std::optional<std::pair<double, double>> at;
    double width;
    double height;
  };
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<session::CaptureState> state = std::make_shared<session::CaptureState>();
  std::optional<scap_wrapper::MonitorLogicalInfo> primary;
  std::vector<Placed> placed;
  std::shared_ptr<CaptureWindows> windows;
  std::jthread loop;
};

TEST_F(Windows, OneNumberingAndEachWindowWhereItsCaptureWas) {
  // Without a session or a monitor: origin 0, scale 1, centred.
  const auto editor = windows->create_editor_window({"/shots/a.png", 600, 400, {}, {}, {}, true});
  ASSERT_TRUE(editor);
  EXPECT_EQ(*editor, "editor_1");
  EXPECT_EQ(window("editor_1")->config().url, "/#/editor?id=1&path=%2Fshots%2Fa.png&width=600&height=400&x=0&y=0"
                                              "&monX=0&monY=0&sf=1&crop=1");
  EXPECT_EQ(window("editor_1")->config().width, kEditorWidth);
  EXPECT_FALSE(placed.back().at);

  // On a session's monitor left of the main display, at scale 2.
  state->set_session(session::CaptureSession{.scale = 2.0, .x = -1440, .y = 0, .width = 1440, .height = 900});
  const auto pin = windows->create_pin_window({"/shots/wide.png", 0, 0, 10, 20, std::nullopt});
  ASSERT_TRUE(pin);
  EXPECT_EQ(*pin, "pin_2");
  const auto shown = window("pin_2");
  EXPECT_EQ(shown->config().width, 800);
  EXPECT_EQ(shown->config().height, 500);
  EXPECT_TRUE(shown->config().always_on_top);
  EXPECT_FALSE(shown->config().decorations);
  EXPECT_EQ(shown->aspect_ratio(), 1.6);
  EXPECT_EQ(windows->pin_aspect_ratio("pin_2"), 1.6);
  EXPECT_EQ(shown->config().url, "/#/pin?id=2&path=%2Fshots%2Fwide.png&width=1600&height=1000&x=10&y=20");
  ASSERT_TRUE(placed.back().at);
  EXPECT_EQ(*placed.back().at, (std::pair{-1430.0, 20.0}));
  const auto second_editor = windows->create_editor_window({"/shots/b.png", 1, 1, {}, {}, {}, {}});
  EXPECT_EQ(second_editor, "editor_3");
  EXPECT_EQ(*placed.back().at, (std::pair{-1376.0, 34.0}));

  // An image whose size cannot be read: 400 × 300 pixels.
  const auto unread = windows->create_pin_window({"/shots/gone.png", 0, 0, {}, {}, {}});
  EXPECT_EQ(unread, "pin_4");
  EXPECT_EQ(window("pin_4")->config().width, 200);
  EXPECT_EQ(window("pin_4")->config().height, 150);
  EXPECT_NE(window("pin_4")->config().url.find("&width=400&height=300&"), std::string::npos);

  EXPECT_TRUE(windows->set_pin_window_always_on_top("pin_2", false));
  EXPECT_FALSE(window("pin_2")->always_on_top());
  EXPECT_EQ(windows->set_pin_window_always_on_top("pin_9", false).error(), "Pin window not found: pin_9");

  // Closed: the aspect goes with it.
  windows->close_pin_window("pin_2");
  EXPECT_FALSE(windows->pin_aspect_ratio("pin_2"));
  EXPECT_TRUE(windows->pin_aspect_ratio("pin_4"));
}

TEST_F(Windows, ATextPinsTextIsTakenOnceAndGoesWithItsWindow) {
  const auto first = windows->create_text_pin_window("hello", {}, {}, {}, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(window(*first)->config().url, "/#/pin?mode=text");
  EXPECT_EQ(window(*first)->config().min_width, 320);
  EXPECT_EQ(windows->get_pin_text_content(*first), "hello");
  EXPECT_EQ(windows->get_pin_text_content(*first), std::nullopt);
  // Never fetched, then closed: nothing stays behind.
  const auto second = windows->create_text_pin_window("kept", 5, 6, 100, 100);
  ASSERT_TRUE(second);
  EXPECT_EQ(placed.back().width, 320);
  windows->close_pin_window(*second);
  EXPECT_FALSE(windows->holds_pin_text(*second));
  EXPECT_EQ(windows->get_pin_text_content(*second), std::nullopt);
}

TEST(CaptureWindowsService, APinClosedByItsWindowManagerKeepsNothing) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  const auto loop = tvl_testing::run_main_loop(app);
  const auto service = make_capture_service();
  ASSERT_TRUE(service->start({.app = app, .db = nullptr}));
  const auto windows = *app.state<CaptureWindows>();
  const auto label = windows->create_text_pin_window("secret", {}, {}, {}, {});
  ASSERT_TRUE(label);
  ASSERT_TRUE(windows->holds_pin_text(*label));
  app.window_event(*label, shell::WindowEvent::CloseRequested);
  EXPECT_FALSE(windows->holds_pin_text(*label));
  // The pin's focus comes 80 ms after it shows, on the application.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  service->stop();
  app.exit(0);
}

}  // namespace
}  // namespace tavrel_lib::capture
