// The toast: its state through the page commands, where it goes on the
// monitor under the pointer, its page address, one window however often it
// shows, and the service that hands its show to the tray.
#include "tavrel_lib/apps/toast.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/apps/apps_service.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::apps {
namespace {

using nlohmann::json;

shell::MonitorInfo monitor(int x, int y, int w, int h, double scale) {
  return {"m", {x, y, w, h}, {x, y, w, h}, scale, x == 0};
}

TEST(ToastPlacement, TheMonitorUnderThePointerInPixels) {
  const struct {
    const char* name;
    shell::WindowGeometry pointer;
    std::vector<shell::MonitorInfo> monitors;
    MonitorFrame frame;
    windows::Position at;
  } rows[] = {
      {"one monitor",
       {500, 400, 0, 0},
       {monitor(0, 0, 1440, 900, 1)},
       {0, 0, 1440, 900},
       {640, 630}},
      {"no monitor", {500, 400, 0, 0}, {}, kDefaultToastFrame, {880, 810}},
      {"the pointer on none",
       {5000, 400, 0, 0},
       {monitor(0, 0, 1440, 900, 1)},
       kDefaultToastFrame,
       {880, 810}},
      {"the right of two",
       {2000, 300, 0, 0},
       {monitor(0, 0, 1440, 900, 1), monitor(1440, 0, 1920, 1080, 1)},
       {1440, 0, 1920, 1080},
       {2320, 810}},
      // Scaled by two: 2880 x 1800 pixels are 1440 x 900 points; a pointer
      // at pixel 2000 is on the left monitor, which points would miss.
      {"the left of two scaled",
       {2000, 300, 0, 0},
       {monitor(0, 0, 2880, 1800, 2), monitor(2880, 0, 1920, 1080, 1)},
       {0, 0, 1440, 900},
       {640, 630}},
  };
  for (const auto& row : rows) {
    const auto frame = toast_frame(row.pointer, row.monitors);
    EXPECT_EQ(frame, row.frame) << row.name;
    EXPECT_EQ(toast_position(frame), row.at) << row.name;
  }
}

TEST(ToastPlacement, TheActionIsEscapedIntoThePage) {
  EXPECT_EQ(toast_page("copy", 1), "index.html#/toast?action=copy&show=1");
  EXPECT_EQ(toast_page("a&b#c d/é", 7), "index.html#/toast?action=a%26b%23c%20d%2F%C3%A9&show=7");
}

class ToastCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    app_.configure(context::build_app_context());
    ASSERT_TRUE(app_.create_window({.label = "main"}).has_value());
    install_apps_plugins(app_);
  }
  void TearDown() override {
    if (service_) service_->stop();
  }
  void start(ToastServiceHooks hooks) {
    if (!hooks.make_lister) hooks.make_lister = [](shell::App&) { return make_empty_lister(); };
    service_ = make_toast_service(std::move(hooks));
    ASSERT_TRUE(service_->start({app_, nullptr}).has_value());
  }
  static std::shared_ptr<AppLister> make_empty_lister();
  std::string call(const std::string& command, const json& args = json::object()) {
    const auto r = app_.call_from_page({"main", "main", true, "app://localhost/index.html"},
                                       command, args.dump());
    return r ? *r : "refused: " + r.error();
  }
  std::shared_ptr<shell::HeadlessWindow> toast() {
    auto window = app_.window("toast");
    return window ? std::dynamic_pointer_cast<shell::HeadlessWindow>(*window) : nullptr;
  }

  tvl_testing::TempDir dir_;
  tvl_testing::ScopedEnv env_;
  tvl_testing::LogCapture log_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<service::Service> service_;
};

class EmptyLister final : public AppLister {
 public:
  std::expected<std::vector<ListedApp>, std::string> scan() override {
    return std::vector<ListedApp>{};
  }
  std::optional<ListedApp> record_from_path(const std::string&) override { return std::nullopt; }
  std::optional<IconImage> icon_from_path(const std::string&) override { return std::nullopt; }
  std::expected<void, std::string> launch(const ListedApp&) override {
    return std::unexpected(std::string("no"));
  }
};

std::shared_ptr<AppLister> ToastCommandsTest::make_empty_lister() {
  return std::make_shared<EmptyLister>();
}

TEST_F(ToastCommandsTest, TheStateTableThroughThePageCommands) {
  // Before the service runs the page reads no toast.
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"), "null");
  start({});
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"), "null");
  EXPECT_EQ(call("plugin:toast-window|close_toast"), "null");
  EXPECT_EQ(call("plugin:toast-window|finish_toast"), "null");
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"), "null");
  EXPECT_TRUE(log_.contains("[ToastWindow] Close"));
  EXPECT_TRUE(log_.contains("[ToastWindow] Finish"));

  EXPECT_EQ(call("plugin:toast-window|show_toast", {{"action", "sync"}}), "null");
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"), R"({"status":"loading","action":"sync"})");
  EXPECT_EQ(call("plugin:toast-window|close_toast"), "null");
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"), R"({"status":"success","action":"sync"})");
  EXPECT_EQ(call("plugin:toast-window|finish_toast"), "null");
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"), R"({"status":"success","action":"sync"})");
  EXPECT_EQ(call("plugin:toast-window|show_toast", {{"action", "copy"}}), "null");
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"), R"({"status":"loading","action":"copy"})");
  EXPECT_TRUE(log_.contains("[ToastWindow] Show: copy"));
  EXPECT_NE(call("plugin:toast-window|show_toast", {{"action", 5}}).find("invalid args `action`"),
            std::string::npos);
  EXPECT_NE(call("plugin:toast-window|show_toast").find("missing required key action"),
            std::string::npos);
}

TEST_F(ToastCommandsTest, TwoShowsLeaveOneWindowWithTheSecondAction) {
  start({});
  EXPECT_EQ(call("plugin:toast-window|show_toast", {{"action", "copy"}}), "null");
  EXPECT_EQ(call("plugin:toast-window|show_toast", {{"action", "a&b#c"}}), "null");
  EXPECT_EQ(std::ranges::count(app_.window_labels(), std::string("toast")), 1);
  const auto window = toast();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->url(), "app://localhost/index.html#/toast?action=a%26b%23c&show=2");
  EXPECT_TRUE(window->is_visible());
  // On the headless desktop's one 1920 x 1080 monitor.
  EXPECT_EQ(window->geometry().x, 880);
  EXPECT_EQ(window->geometry().y, 810);
  const auto& config = window->config();
  EXPECT_EQ(std::pair(config.width, config.height), std::pair(160, 120));
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.resizable);
  EXPECT_TRUE(config.always_on_top && config.non_activating && config.skip_taskbar &&
              config.sticky && config.transparent);
  EXPECT_EQ(config.title, "Toast");
}

TEST_F(ToastCommandsTest, TheServiceHandsTheTrayItsShowAndClosesWhatItOpened) {
  ShowToast offered;
  int sign_in_closed = 0;
  start({.offer_show_toast = [&](shell::App&, ShowToast show) { offered = std::move(show); },
         .close_sign_in_window = [&](shell::App&) { ++sign_in_closed; }});
  ASSERT_TRUE(offered);
  ASSERT_TRUE(offered(app_, "screenshot_delay").has_value());
  EXPECT_EQ(call("plugin:toast-window|get_toast_state"),
            R"({"status":"loading","action":"screenshot_delay"})");
  ASSERT_NE(toast(), nullptr);
  EXPECT_TRUE(toast()->is_visible());
  service_->stop();
  service_.reset();
  EXPECT_FALSE(toast()->is_visible());
  EXPECT_EQ(sign_in_closed, 1);
  // The list is started too: its commands answer from it.
  EXPECT_EQ(call("plugin:applications|get_app_list"), "[]");
  EXPECT_EQ(call("plugin:applications|launch_app", {{"path", " "}}), "refused: path is empty");
  EXPECT_EQ(call("plugin:applications|get_app_icon", {{"path", "/nowhere"}}), "null");
  EXPECT_EQ(call("plugin:applications|refresh_app_cache"), "null");
}

}  // namespace
}  // namespace tavrel_lib::apps
