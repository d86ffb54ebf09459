// The settings window (made once, closed by hiding, centred on the main
// window's display unless visible, opened by Control+comma) and the main
// window's return after a hide, which asks for one cloud sync.
#include "tavrel_lib/windows/settings_window.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/app.h"
#include "tavrel_lib/windows/main_window.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib {
namespace {

using namespace std::chrono_literals;

class WindowsTest : public testing::Test {
 protected:
  std::shared_ptr<shell::Window> settings_window() {
    auto w = app_.window(windows::settings::kSettingsLabel);
    return w ? *w : nullptr;
  }
  // Waits for work the runtime does (the shortcut opens the window there).
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }

  tvl_testing::LogCapture log_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST(SettingsShortcut, ControlCommaAloneAndNotHeldDown) {
  struct Case {
    const char* name;
    shell::PressedKey key;
    bool opens;
  };
  const Case cases[] = {
      {"Control+comma", {.key = "comma", .control = true}, true},
      {"comma", {.key = "comma"}, false},
      {"Control+Shift+comma", {.key = "comma", .shift = true, .control = true}, false},
      {"Control+Alt+comma", {.key = "comma", .control = true, .alt = true}, false},
      {"Control+Super+comma", {.key = "comma", .control = true, .super = true}, false},
      {"Control+comma held down", {.key = "comma", .control = true, .repeat = true}, false},
      {"Control+period", {.key = "period", .control = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows::settings::is_settings_shortcut(c.key), c.opens);
  }
}

TEST_F(WindowsTest, TheShortcutOpensTheWindowAndNoPageSeesIt) {
  windows::settings::install_settings_shortcut_monitor(app_);
  windows::settings::install_settings_shortcut_monitor(app_);  // a second call adds nothing
  EXPECT_EQ(log_.with("[Window] Ctrl+, local monitor installed").size(), 1u);
  EXPECT_FALSE(app_.key_pressed("main", {.key = "comma", .shift = true, .control = true}));
  EXPECT_FALSE(app_.key_pressed("main", {.key = "comma", .control = true, .repeat = true}));
  EXPECT_EQ(settings_window(), nullptr);

  EXPECT_TRUE(app_.key_pressed("main", {.key = "comma", .control = true}));
  ASSERT_TRUE(eventually([&] { return settings_window() && settings_window()->is_visible(); }));
  EXPECT_TRUE(app_.key_pressed("settings", {.key = "comma", .control = true}));
  ASSERT_TRUE(
      eventually([&] { return log_.with("[Window] Showing settings window").size() == 2; }));
  EXPECT_EQ(log_.with("[Window] Creating settings window (lazy)").size(), 1u);
  EXPECT_EQ(log_.with("[Window] Ctrl+, intercepted by local monitor").size(), 2u);
}

TEST_F(WindowsTest, SettingsWindowIsMadeOnceAndClosingOnlyHidesIt) {
  std::vector<std::thread> openers;
  for (int i = 0; i < 4; ++i)
    openers.emplace_back([this] { windows::settings::show_settings_window(app_); });
  for (auto& t : openers) t.join();
  EXPECT_EQ(log_.with("[Window] Creating settings window (lazy)").size(), 1u);
  auto window = settings_window();
  ASSERT_NE(window, nullptr);
  const auto& config = window->config();
  EXPECT_EQ(config.url, "index.html#/settings");
  EXPECT_EQ(config.title, "Settings");
  EXPECT_EQ(std::pair(config.width, config.height), std::pair(850, 750));
  EXPECT_EQ(std::pair(config.min_width, config.min_height), std::pair(600, 550));
  EXPECT_TRUE(config.decorations);
  EXPECT_FALSE(config.non_activating);
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_focused());

  app_.window_event("settings", shell::WindowEvent::CloseRequested);
  EXPECT_FALSE(window->is_visible());
  windows::settings::show_settings_window(app_);
  EXPECT_EQ(settings_window(), window) << "the same window comes back";
  EXPECT_TRUE(window->is_visible());
}

TEST_F(WindowsTest, SettingsWindowIsCentredOnTheMainWindowsDisplayUnlessVisible) {
  // No main window: nothing to centre on.
  windows::settings::show_settings_window(app_);
  auto window = settings_window();
  EXPECT_EQ(window->geometry().x, 0);

  auto main = *app_.create_window({.label = "main", .width = 1280, .height = 800});
  main->set_position(300, 200);
  app_.window_event("settings", shell::WindowEvent::CloseRequested);
  windows::settings::show_settings_window(app_);
  // The headless desktop's one display is 1920 by 1080.
  EXPECT_EQ(window->geometry().x, (1920 - 850) / 2);
  EXPECT_EQ(window->geometry().y, (1080 - 750) / 2);

  window->set_position(40, 50);  // the user moves the visible window
  windows::settings::show_settings_window(app_);
  EXPECT_EQ(std::pair(window->geometry().x, window->geometry().y), std::pair(40, 50));

  main->set_position(5000, 5000);  // on no display: left where it is
  app_.window_event("settings", shell::WindowEvent::CloseRequested);
  windows::settings::show_settings_window(app_);
  EXPECT_EQ(std::pair(window->geometry().x, window->geometry().y), std::pair(40, 50));
}

TEST_F(WindowsTest, TheMainWindowsReturnAfterAHideRequestsOneSync) {
  using Step = std::function<void(shell::App&)>;
  const Step close = [](shell::App& app) {
    app.window_event("main", shell::WindowEvent::CloseRequested);
  };
  const Step focus = [](shell::App& app) { app.window_event("main", shell::WindowEvent::Focused); };
  const Step blur = [](shell::App& app) { app.window_event("main", shell::WindowEvent::Blurred); };
  const Step show = [](shell::App& app) { windows::show_main_window(app); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int syncs;
  };
  const std::vector<Case> cases{
      {"shown without a hide", {show, focus}, 0},
      {"closed, then shown and focused", {close, show, focus}, 1},
      {"closed, then focused and shown", {close, focus, show}, 1},
      {"closed twice, then shown", {close, close, show}, 1},
      {"closed and blurred only", {close, blur}, 0},
      {"two hides, two returns", {close, show, close, focus}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::App app(shell::make_headless_backend(), tvl_runtime::global());
    auto main = *app.create_window({.label = "main", .visible = true});
    std::vector<std::string> sources;
    app.manage(std::make_shared<windows::MainWindowWasHidden>(
        [&](std::string_view source) { sources.emplace_back(source); }));
    windows::attach_main_window_events(app);
    for (const auto& step : c.steps) step(app);
    EXPECT_EQ(sources, std::vector<std::string>(c.syncs, "tvlcloud-main-open"));
  }
}

TEST_F(WindowsTest, ClosingTheMainWindowHidesItAndDropsTheDockIconUnlessSettingsShow) {
  auto main = *app_.create_window({.label = "main", .visible = true});
  int syncs = 0;
  app_.manage(std::make_shared<windows::MainWindowWasHidden>([&](std::string_view) { ++syncs; }));
  windows::attach_main_window_events(app_);
  windows::settings::show_settings_window(app_);
  app_.window_event("main", shell::WindowEvent::CloseRequested);
  EXPECT_FALSE(main->is_visible());
  EXPECT_TRUE(log_.with("activation policy accessory").empty())
      << "the settings window is still up";
  app_.window_event("settings", shell::WindowEvent::CloseRequested);
  windows::show_main_window(app_);
  EXPECT_TRUE(main->is_visible());
  app_.window_event("main", shell::WindowEvent::CloseRequested);
  EXPECT_EQ(log_.with("activation policy accessory").size(), 1u);
  EXPECT_EQ(syncs, 1);

  // Shown while no main window exists, the flag is still consumed.
  shell::App bare(shell::make_headless_backend(), tvl_runtime::global());
  int bare_syncs = 0;
  auto flag =
      std::make_shared<windows::MainWindowWasHidden>([&](std::string_view) { ++bare_syncs; });
  bare.manage(flag);
  flag->set();
  windows::show_main_window(bare);
  windows::show_main_window(bare);
  EXPECT_EQ(bare_syncs, 1);
}

}  // namespace
}  // namespace tavrel_lib
