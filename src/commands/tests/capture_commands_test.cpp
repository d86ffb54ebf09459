// The capture commands through the dispatcher: `list_running_window_apps`
// answers the names of the programs with a window on the screen of the
// engine's desktop, an empty list before that desktop and the monitor
// registry are set up; `get_windows` the window picker's list of the same
// desktop, as its options ask and unless the settings turn it off.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "desktop/headless_desktop.h"
#include "pixgrab/screens.h"
#include "shell/app.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/screen_permission.h"
#include "tavrel_lib/commands/capture_commands.h"
#include "tavrel_lib/commands/capture_session_commands.h"
#include "tavrel_lib/capture/capture_service.h"
#include "tavrel_lib/capture/capture_windows.h"
#include "tavrel_lib/capture/colour_picker.h"
#include "tavrel_lib/capture/session.h"
#include "http_clients.h"
#include "tvl_testing/log_capture.h"
#include <nlohmann/json.hpp>
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "pixgrab/headless_screens.h"
#include "tavrel_lib/capture/background_files.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_db/database.h"

namespace tavrel_lib::commands {
namespace {

desktop::WindowFrame window(std::uint64_t id, std::string app) {
  desktop::WindowFrame f;
  f.id = id;
  f.pid = static_cast<std::int32_t>(id);
  f.app_name = std::move(app);
  f.title = "w";
  f.width = 300;
  f.height = 200;
  return f;
}

TEST(CaptureCommands, RunningWindowAppsOfTheEnginesDesktop) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  bind_capture_commands(dispatcher);
  const auto call = [&] { return dispatcher.invoke_and_wait({.command = "list_running_window_apps", .payload = "{}"}); };
  EXPECT_EQ(call(), "[]") << "no desktop yet";

  auto workspace = std::make_shared<desktop::HeadlessWorkspace>();
  workspace->set_windows({window(1, "b-app"), window(2, "A-app"), window(3, "a"), window(4, "a")});
  auto platform = std::make_shared<keyboard::EnginePlatform>();
  platform->workspace = workspace;
  app.manage(platform);
  EXPECT_EQ(call(), "[]") << "no monitors yet";

  // As start-up installs them: one screens port under the permission and
  // the registry.
  std::shared_ptr<pixgrab::Screens> screens = pixgrab::create_screens(pixgrab::Backend::Headless);
  auto permission =
      std::make_shared<capture::scap_wrapper::ScreenCapturePermission>([screens] { return screens->monitors(); });
  app.manage(permission);
  app.manage(std::make_shared<capture::scap_wrapper::MonitorRegistry>(screens, permission));
  EXPECT_EQ(call(), R"(["a","A-app","b-app"])");
}

TEST(CaptureCommands, TheWindowPickersListAsItsOptionsAskUnlessTheSettingsTurnItOff) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  CaptureCommandPorts ports = window_layer_ports(dispatcher);
  const auto call = [&](std::string payload) {
    return dispatcher.invoke_and_wait({.command = "get_windows", .payload = std::move(payload)});
  };
  // Before start-up installed the monitors: the real ports have none.
  {
    Dispatcher early{app};
    bind_capture_commands(early, window_layer_ports(early));
    EXPECT_EQ(early.invoke_and_wait({.command = "get_windows", .payload = "{}"}),
              CommandResult(std::unexpected(std::string("No monitor found"))));
  }
  std::vector<capture::WindowQueryOptions> asked;
  // A window without a title, an element of 40 x 20 inside it.
  const capture::WindowNode notes{
      .id = 5, .app_name = "Editor", .x = 110, .y = 20, .width = 300, .height = 200,
      .children = {{.id = 6, .app_name = "Editor", .title = "OK", .x = 120, .y = 30, .width = 40, .height = 20}}};
  ports.window_list = std::make_shared<capture::basic::WindowList>(capture::basic::WindowListPorts{
      .target_monitor = [] { return capture::basic::MonitorRect{100, 0, 800, 600}; },
      .query = [&](const capture::WindowQueryOptions& o) {
        asked.push_back(o);
        return std::vector<capture::WindowNode>{notes};
      }});
  bind_capture_commands(dispatcher, std::move(ports));

  const std::string plain =
      R"([{"id":5,"title":"Editor","app_name":"Editor","focus_window_id":5,"focus_app_name":"Editor",)"
      R"("x":10,"y":20,"z":0,"width":300,"height":200,"is_minimized":false}])";
  for (const char* payload : {"{}", R"({"options":null})", R"({"options":{}})"}) {
    EXPECT_EQ(call(payload), plain) << payload;
    ASSERT_FALSE(asked.empty());
    EXPECT_FALSE(asked.back().include_children) << payload;
  }
  EXPECT_EQ(call(R"({"options":{"includeChildren":true,"childFilter":{"minWidth":41}}})"), plain)
      << "the element is narrower than the filter";
  EXPECT_TRUE(asked.back().include_children);
  const auto with_children = call(R"({"options":{"includeChildren":true}})");
  ASSERT_TRUE(with_children);
  EXPECT_NE(with_children->find(R"("children":[{"id":6,"title":"OK","app_name":"Editor","focus_window_id":5,)"
                                R"("focus_app_name":"Editor","x":20,"y":30,)"),
            std::string::npos)
      << *with_children;
  const std::size_t before = asked.size();
  EXPECT_FALSE(call(R"({"options":{"includeChildren":"yes"}})"));
  EXPECT_EQ(asked.size(), before) << "a malformed option asks nothing";

  // Detection switched off in the settings: nothing is asked.
  tvl_testing::TempDir data;
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto db = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(data.path().string(), options).value());
  app.manage(db);
  EXPECT_EQ(call("{}"), plain) << "detection is on by default";
  tvl_models::CaptureConfig off;
  off.behavior.auto_detect_window = false;
  ASSERT_TRUE(db->set_capture_config(off));
  EXPECT_EQ(call(R"({"options":{"includeChildren":true}})"), "[]");
  EXPECT_EQ(asked.size(), before + 1);
}

}  // namespace
}  // namespace tavrel_lib::commands

namespace tavrel_lib::commands {
namespace {

// The capture session's commands before and after the capture service
// starts: the route's port, the follow switch, the page's timing report.
TEST(CaptureSessionCommands, FollowTheCaptureService) {
  tvl_testing::LogCapture log;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  bind_capture_session_commands(dispatcher);
  const auto call = [&](std::string command, std::string payload = "{}") {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = std::move(payload)});
  };
  EXPECT_EQ(call("get_capture_bg_http_port"), "0") << "no service yet";
  EXPECT_EQ(call("set_capture_monitor_follow_suspended", R"({"suspended":true})"), "null");
  EXPECT_EQ(call("post_capture_background_shared"),
            CommandResult(std::unexpected(std::string("shared buffer unsupported on this platform"))));
  EXPECT_EQ(call("get_monitors"), "[]") << "no registry yet";

  const auto service = capture::make_capture_service();
  ASSERT_TRUE(service->start({.app = app, .db = nullptr}));
  const auto port = call("get_capture_bg_http_port");
  ASSERT_TRUE(port);
  EXPECT_NE(*port, "0");
  EXPECT_TRUE(tvl_loopback::testing::listening(static_cast<std::uint16_t>(std::stoi(*port))));
  const auto state = *app.state<capture::session::CaptureState>();
  EXPECT_EQ(call("set_capture_monitor_follow_suspended", R"({"suspended":true})"), "null");
  EXPECT_TRUE(state->follow_suspended());
  EXPECT_FALSE(call("set_capture_monitor_follow_suspended", R"({"suspended":"yes"})"));
  EXPECT_TRUE(state->follow_suspended());

  // A report cut at 4096 bytes, never inside a character.
  std::string report(4095, 'a');
  report += "\xC3\xA9tail";
  EXPECT_EQ(call("capture_perf_report", nlohmann::json{{"payload", report}}.dump()), "null");
  EXPECT_TRUE(log.contains("[CapturePerf] frontend " + std::string(4095, 'a') + "...(truncated)"));

  // The pixels come back as a byte answer; a replaced token is refused.
  const auto first = state->store_capture_background_memory(1, 1, std::make_shared<const std::string>("\x01\x02\x03\x04"));
  const auto second = state->store_capture_background_memory(1, 1, std::make_shared<const std::string>("abcd"));
  ASSERT_TRUE(first && second);
  const auto taken = call("take_capture_background_rgba", nlohmann::json{{"token", *second}}.dump());
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(shell::is_bytes_answer(*taken));
  EXPECT_EQ(taken->substr(shell::kBytesAnswer.size()), "abcd");
  EXPECT_TRUE(log.contains("[CapturePerf] phase=memory_ipc_take token=" + std::to_string(*second) +
                           " 1x1 bytes=0KB elapsed="));
  EXPECT_EQ(state->last_served_token(), *second);
  EXPECT_EQ(call("take_capture_background_rgba", nlohmann::json{{"token", *first}}.dump()).error(),
            "Capture background token mismatch: expected " + std::to_string(*second) + ", got " +
                std::to_string(*first));
  EXPECT_FALSE(call("take_capture_background_rgba", R"({"token":-1})"));

  service->stop();
  EXPECT_EQ(call("get_capture_bg_http_port"), "0");
  EXPECT_FALSE(tvl_loopback::testing::listening(static_cast<std::uint16_t>(std::stoi(*port))));
}

// The colour under the pointer comes as the JSON string pages read, a
// failed sample as its error.
TEST(CaptureSessionCommands, TheColourUnderThePointerIsAJsonString) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  bind_capture_session_commands(dispatcher);
  const auto call = [&](std::string command) { return dispatcher.invoke_and_wait({.command = std::move(command), .payload = "{}"}); };
  EXPECT_EQ(call("get_pixel_color"), CommandResult(std::unexpected(std::string("Screen capture is not running"))));
  std::atomic<bool> failing = false;
  using capture::color_picker::PixelSample;
  app.manage(std::make_shared<capture::color_picker::ColourPicker>(capture::color_picker::ColourPickerPorts{
      .permitted = [] { return true; },
      .sample = [&]() -> std::expected<PixelSample, std::string> {
        if (failing) return std::unexpected(std::string("Failed to read the pointer"));
        return PixelSample{"#1A2B3C", -4, 200};
      },
      .emit = [](const PixelSample&) {}}));
  const auto colour = call("get_pixel_color");
  EXPECT_EQ(colour, R"("#1A2B3C,-4,200")");
  EXPECT_EQ(nlohmann::json::parse(colour.value_or(""), nullptr, false), "#1A2B3C,-4,200");
  failing = true;
  EXPECT_EQ(call("get_pixel_color"), CommandResult(std::unexpected(std::string("Failed to read the pointer"))));
}

// The capture's starts and crops: nothing to start before the service;
// once it runs, a start that fails leaves no capture active, and the tray
// and the hot keys were handed the same start.
TEST(CaptureSessionCommands, AStartThatFailsLeavesNoCaptureActive) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  bind_capture_session_commands(dispatcher);
  const auto call = [&](std::string command, std::string payload = "{}") {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = std::move(payload)});
  };
  const CommandResult not_running = std::unexpected(std::string("Screen capture is not running"));
  EXPECT_EQ(call("start_capture"), not_running);
  EXPECT_EQ(call("capture_and_crop", R"({"region":{"x":1,"y":2,"width":3,"height":4}})"), not_running);
  EXPECT_EQ(call("hide_capture_window"), "null");
  EXPECT_FALSE(call("start_capture", R"({"skipBackground":"yes"})"));
  EXPECT_FALSE(call("quick_capture_copy", R"({"region":{"x":1}})"));
  EXPECT_EQ(call("get_pin_text_content", R"({"label":"pin_1"})"), "null");
  EXPECT_EQ(call("create_pin_window", R"({"imagePath":"/a.png","width":1,"height":1})"), not_running);
  EXPECT_FALSE(call("create_editor_window", R"({"imagePath":"/a.png","width":1.5,"height":1})"));
  EXPECT_FALSE(call("create_editor_window", R"({"imagePath":"/a.png","width":-1,"height":1})"));

  std::vector<capture::CaptureActions> offered;
  const auto service = capture::make_capture_service(
      {.offer_actions = [&](shell::App&, const capture::CaptureActions& actions) { offered.push_back(actions); }});
  ASSERT_TRUE(service->start({.app = app, .db = nullptr}));
  ASSERT_EQ(offered.size(), 1u);
  const auto state = *app.state<capture::session::CaptureState>();
  // This application has no monitors.
  const CommandResult no_monitors = std::unexpected(std::string("no monitor registry"));
  for (const auto* payload : {"{}", R"({"skipBackground":null})", R"({"skipBackground":true})"}) {
    EXPECT_EQ(call("start_capture", payload), no_monitors) << payload;
    EXPECT_FALSE(state->capture_active()) << payload;
  }
  ASSERT_TRUE(offered[0].start_capture);
  EXPECT_EQ(offered[0].start_capture(app, std::nullopt).error(), "no monitor registry");
  EXPECT_FALSE(state->capture_active());
  EXPECT_EQ(call("quick_capture_copy", R"({"region":{"x":0,"y":0,"width":5,"height":5}})"),
            CommandResult(std::unexpected(std::string("No active capture session"))));
  EXPECT_EQ(call("set_pin_window_always_on_top", R"({"label":"pin_9","alwaysOnTop":false})"),
            CommandResult(std::unexpected(std::string("Pin window not found: pin_9"))));
  EXPECT_EQ(call("close_pin_window", R"({"label":"pin_9"})"), "null");
  EXPECT_EQ(call("stop_color_picker"), "null");
  EXPECT_EQ(call("set_editor_window_menu", R"({"label":"editor_1"})"), "null");
  // A new window's label comes as a JSON string, as pages read answers.
  EXPECT_EQ(call("create_pin_window", R"({"imagePath":"/a.png","width":4,"height":2})"), R"("pin_1")");
  EXPECT_EQ(call("create_text_pin_window", R"({"text":"a \"quote\""})"), R"("pin_2")");
  EXPECT_EQ(call("create_editor_window", R"({"imagePath":"/a.png","width":4,"height":2})"), R"("editor_3")");
  EXPECT_EQ(call("open_editor_window_empty"), R"("editor_4")");
  service->stop();
}

}  // namespace
}  // namespace tavrel_lib::commands

namespace tavrel_lib::commands {
namespace {

// The tray's full-screen screenshot is offered by the capture service's
// start: the monitor under the pointer, as an LZ4 file in the program's
// captures folder, and the editor opened on it at the monitor's corner;
// the tray's empty editors come from the same start.
TEST(CaptureService, HandsTheTrayItsFullScreenCaptureAndEditors) {
  tvl_testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // The editors' focus is given on this runtime's timers: they are stopped
  // before the application goes, however the test ends.
  tvl_runtime::Runtime runtime;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), runtime};
  const std::unique_ptr<tvl_runtime::Runtime, void (*)(tvl_runtime::Runtime*)> stop_first(
      &runtime, [](tvl_runtime::Runtime* r) { r->shutdown(); });
  auto screens = std::make_shared<pixgrab::HeadlessScreens>();
  screens->set_monitors({{.id = 1, .name = "a", .width = 3, .height = 2, .is_primary = true},
                         {.id = 2, .name = "b", .x = 3, .width = 2, .height = 2}});
  screens->set_pixel(2, 1, 1, 0x11223344);
  screens->set_pointer({4, 1});
  auto permission =
      std::make_shared<capture::scap_wrapper::ScreenCapturePermission>([screens] { return screens->monitors(); });
  app.manage(std::make_shared<capture::scap_wrapper::MonitorRegistry>(screens, permission));
  std::vector<capture::CaptureActions> offered;
  const auto service = capture::make_capture_service(
      {.offer_actions = [&](shell::App&, const capture::CaptureActions& actions) { offered.push_back(actions); }});
  EXPECT_TRUE(offered.empty()) << "offered before the service started";
  ASSERT_TRUE(service->start({.app = app, .db = nullptr}));
  ASSERT_EQ(offered.size(), 1u);
  ASSERT_TRUE(offered[0].capture_fullscreen);
  const auto captured = offered[0].capture_fullscreen(app);
  ASSERT_TRUE(captured.has_value()) << captured.error();
  ASSERT_TRUE(offered[0].open_editor_for && offered[0].open_empty_editor);
  ASSERT_TRUE(offered[0].open_editor_for(app, *captured));
  ASSERT_TRUE(offered[0].open_empty_editor(app, "recording"));
  service->stop();
  const auto editor = app.window("editor_1");
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ((*editor)->config().url, "/#/editor?id=1&path=" + capture::encode_url_component(captured->path) +
                                         "&width=2&height=2&x=0&y=0&monX=0&monY=0&sf=1&crop=1");
  EXPECT_EQ((*editor)->config().title, "Screenshot Editor");
  const auto empty = app.window("editor_2");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->config().title, "GIF Editor");
  EXPECT_EQ(captured->width, 2u);
  const std::filesystem::path path(captured->path);
  EXPECT_EQ(path.parent_path(), dir.path() / "com.tavrel" / "captures");
  EXPECT_TRUE(path.filename().string().starts_with("capture_"));
  EXPECT_EQ(capture::basic::read_background_lz4(path)->pixels, screens->capture_monitor(2)->rgba);
}

}  // namespace
}  // namespace tavrel_lib::commands
