// The log folder's commands on the program's own folder, the recording
// encoding states, and log lines forwarded to the pages.
#include "tavrel_lib/commands/log_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tavrel_lib/app/log_forward.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

// The commands find the log folder under the data folder, write the page's
// report there and answer the archive's path.
TEST(LogCommands, ReportIntoAndExportTheProgramsLogFolder) {
  tvl_testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  Dispatcher dispatcher(app);
  bind_log_commands(dispatcher);
  const auto call = [&](std::string command, std::string payload) {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = std::move(payload)});
  };

  EXPECT_EQ(call("write_frontend_error_command", R"({"error":"TypeError: boom"})"), "null");
  EXPECT_THAT(call("write_frontend_error_command", "{}").error(), testing::HasSubstr("missing required key error"));
  std::filesystem::path panic;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.path().filename() == "panic.log") panic = entry.path();
  }
  ASSERT_FALSE(panic.empty());
  EXPECT_EQ(panic.parent_path().filename(), "logs");
  EXPECT_THAT(tvl_testing::read_file(panic), testing::HasSubstr("TypeError: boom"));

  const auto exported = call("export_logs_command", "{}");
  ASSERT_TRUE(exported) << exported.error();
  // A JSON string, as every answer to a page is.
  const auto answer = nlohmann::json::parse(*exported, nullptr, false);
  ASSERT_TRUE(answer.is_string()) << *exported;
  const std::filesystem::path zip = answer.get<std::string>();
  EXPECT_EQ(zip.parent_path(), panic.parent_path());
  EXPECT_EQ(zip.extension(), ".zip");
  EXPECT_TRUE(std::filesystem::is_regular_file(zip));
  ::unsetenv("XDG_DATA_HOME");
}

TEST(RecordingStatus, JsonCarriesTheNumbersOfItsState) {
  EXPECT_EQ(to_json_text(RecordingEncodingStatus::encoding(3, 40)),
            R"({"status":"encoding","currentFrame":3,"totalFrames":40})");
  EXPECT_EQ(to_json_text(RecordingEncodingStatus::ready(800, 600)), R"({"status":"ready","width":800,"height":600})");
  EXPECT_EQ(to_json_text(RecordingEncodingStatus{.state = RecordingEncodingStatus::State::Cancelled}),
            R"({"status":"cancelled"})");

  EXPECT_FALSE(recording_encoding_status("/tmp/rec.gif"));
  set_recording_encoding_status("/tmp/rec.gif", RecordingEncodingStatus::encoding(1, 2));
  set_recording_encoding_status("/tmp/rec.gif", RecordingEncodingStatus::ready(10, 20));
  auto status = recording_encoding_status("/tmp/rec.gif");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, RecordingEncodingStatus::State::Ready);
  EXPECT_FALSE(recording_encoding_status("/tmp/rec.GIF"));
  forget_recording_encoding_status("/tmp/rec.gif");
  EXPECT_FALSE(recording_encoding_status("/tmp/rec.gif"));
}

// The "log://log" events a headless window was given.
std::vector<std::string> log_events(shell::App& app, std::string_view label) {
  std::vector<std::string> payloads;
  const auto window = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.window(label));
  for (const auto& e : window->events()) {
    if (e.event == "log://log") payloads.push_back(e.payload);
  }
  return payloads;
}

// Log lines reach the application's own windows while forwarding is on,
// never a window showing a plug-in's page: lines may carry tokens.
TEST(PageLogs, EachLineReachesTheOwnPagesWhileForwarding) {
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  ASSERT_TRUE(app.create_window({.label = "main", .url = "index.html"}));
  ASSERT_TRUE(app.create_window({.label = "plugin", .url = "tavrel-plugin://notes/index.html"}));
  ASSERT_TRUE(app.create_window({.label = "plugin-upper", .url = "TAVREL-PLUGIN://notes/index.html"}));
  // Made with the application's page, then sent to a plug-in's.
  auto sent = app.create_window({.label = "plugin-sent", .url = "index.html#/search"});
  ASSERT_TRUE(sent);
  (*sent)->navigate("tavrel-plugin://p/notes/index.html");
  const auto forwarder = std::make_shared<app::log_forward::Forwarder>();
  orvane_utils::log::LogPluginOptions options;
  options.stdout_output = false;
  options.line_listener = forwarder->listener();
  ASSERT_FALSE(orvane_utils::log::install(std::move(options)).has_value());

  orvane_utils::log::info("tavrel_lib", "before any application");
  forwarder->attach(app);
  orvane_utils::log::warn("tavrel_lib::setup", "[Setup] watch this");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log_events(app, "main").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  forwarder->detach();
  orvane_utils::log::info("tavrel_lib", "after the application");
  orvane_utils::log::shutdown();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto payloads = log_events(app, "main");
  ASSERT_EQ(payloads.size(), 1u);
  const auto payload = nlohmann::ordered_json::parse(payloads[0]);
  EXPECT_EQ(payload.begin().key(), "message");
  EXPECT_THAT(payload["message"].get<std::string>(),
              testing::MatchesRegex("\\[[-0-9: .]+\\]\\[WARN\\]\\[tavrel_lib::setup\\] \\[Setup\\] watch this"));
  EXPECT_EQ(payload["level"], 4);
  EXPECT_THAT(log_events(app, "plugin"), testing::IsEmpty());
  EXPECT_THAT(log_events(app, "plugin-upper"), testing::IsEmpty());
  EXPECT_THAT(log_events(app, "plugin-sent"), testing::IsEmpty());
}

}  // namespace
}  // namespace tavrel_lib::commands
