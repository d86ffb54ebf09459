// The recording's commands as the pages call them, over a recorder managed
// on the application: the answers and refusals of each without a
// recording, the one-time pending flag, the export's place check.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "command_calls.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

class RecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (dir_ / "home").c_str());
    env_.set("XDG_DATA_HOME", (dir_ / "data").c_str());
    std::filesystem::create_directories(dir_ / "home");
    bind_recording_status_commands(dispatcher_);
    bind_recording_commands(dispatcher_);
  }
  void manage_recorder() { app_.manage(std::make_shared<capture::gif::GifRecorder>(capture::gif::RecorderPorts{})); }

  tvl_testing::TempDir dir_;
  tvl_testing::ScopedEnv env_;
  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  test::CommandCalls calls_{dispatcher_};
};

TEST_F(RecordingCommands, WithoutARecordingEachAnswersAsThePagesExpect) {
  EXPECT_EQ(calls_.error("get_gif_recording_status"), "Screen capture is not running");
  manage_recorder();
  struct Case {
    std::string command;
    nlohmann::json args;
    std::variant<nlohmann::json, std::string> want;  // an answer, or an error
  };
  const std::vector<Case> cases = {
      {"get_gif_recording_status", nlohmann::json::object(), std::string("No recording session")},
      {"toggle_gif_recording_pause", nlohmann::json::object(), std::string("No recording session")},
      {"stop_gif_recording", nlohmann::json::object(), std::string("No recording session")},
      {"cancel_gif_recording", nlohmann::json::object(), nlohmann::json()},
      {"get_last_gif_region", nlohmann::json::object(), nlohmann::json()},
      {"get_and_clear_pending_gif_open", nlohmann::json::object(), false},
      {"cancel_recording_encoding", {{"path", "/tmp/never.gif"}}, false},
      {"get_recording_encoding_status", {{"path", "/tmp/never.gif"}}, nlohmann::json()},
      {"start_gif_recording", {{"config", {{"region", {0, 0, 10, 10}}, {"fps", 10}, {"quality", 10}}}},
       std::string("No capture session for GIF recording")},
  };
  for (const auto& c : cases) {
    if (const auto* answer = std::get_if<nlohmann::json>(&c.want)) {
      EXPECT_EQ(calls_.ok(c.command, c.args), *answer) << c.command;
    } else {
      EXPECT_EQ(calls_.error(c.command, c.args), std::get<std::string>(c.want)) << c.command;
    }
  }
  // The refused start still left its region for the overlay's next time.
  EXPECT_EQ(calls_.ok("get_last_gif_region"), (nlohmann::json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}));
  // A request the reader refuses never reaches the recorder.
  EXPECT_NE(calls_.error("start_gif_recording", {{"config", {{"fps", 10}}}}).find("invalid args `config`"),
            std::string::npos);
}

TEST_F(RecordingCommands, ThePendingOpenIsAnsweredTrueOnce) {
  manage_recorder();
  (*app_.state<capture::gif::GifRecorder>())->set_pending_open(true);
  EXPECT_EQ(calls_.ok("get_and_clear_pending_gif_open"), true);
  EXPECT_EQ(calls_.ok("get_and_clear_pending_gif_open"), false);
}

TEST_F(RecordingCommands, AnExportIsHeldToTheCapturesAndHomeFolders) {
  tvl_testing::TempDir outside;
  const auto there = outside / "secret.gif";
  std::ofstream(there) << "GIF89a";
  const auto missing = (outside / "missing.gif").string();
  const auto in_home = (dir_ / "home" / "missing.gif").string();
  struct Case {
    nlohmann::json req;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{{"inputPath", there.string()}, {"format", "gif"}}, "Path not under captures or home"},
           // Outside, a missing file is refused the same: nothing tells it is not there.
           {{{"inputPath", missing}, {"format", "gif"}}, "Path not under captures or home"},
           {{{"inputPath", in_home}, {"format", "gif"}}, "File not found: " + in_home},
       }) {
    EXPECT_EQ(calls_.error("export_gif_as", {{"req", c.req}}), c.error) << c.req.dump();
  }
  EXPECT_EQ(calls_.error("get_gif_duration", {{"inputPath", there.string()}}),
            "Path is not under captures or home directory");
}

}  // namespace
}  // namespace tavrel_lib::commands
