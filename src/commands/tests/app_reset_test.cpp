// The commands that end or restart the program: `reset_app` leaves the
// open store alone and marks it for removal at the next start, which
// removes it before opening a fresh one; `restart_app`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "shell/app.h"
#include "tavrel_lib/app_reset/app_reset.h"
#include "tavrel_lib/commands/app_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

class ResetRestartTest : public testing::Test {
 protected:
  ResetRestartTest() {
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    app_reset::restart_requested() = false;
    bind_app_commands(dispatcher_);
  }
  ~ResetRestartTest() override { app_reset::restart_requested() = false; }

  CommandResult call(const std::string& command, const std::string& payload = "{}") {
    return dispatcher_.invoke_and_wait({.command = command, .payload = payload});
  }

  tvl_testing::TempDir dir_;
  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
};

TEST_F(ResetRestartTest, ResetKeepsTheOpenStoreAndAsksForARestart) {
  const auto store = dir_ / "data/com.tavrel/db";
  std::filesystem::create_directories(store);
  auto db = tvl_db::Database::open(store.string());
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->put("k", "v"));
  ASSERT_TRUE((*db)->flush());

  EXPECT_EQ(call("reset_app"), "null");
  EXPECT_TRUE(app_reset::restart_requested());
  EXPECT_TRUE(std::filesystem::exists(app_reset::marker_path()));
  EXPECT_EQ(app_reset::marker_path().parent_path(), dir_ / "data/com.tavrel");
  // The running program's store is still whole and usable.
  ASSERT_TRUE((*db)->put("k2", "v2"));
  ASSERT_TRUE((*db)->flush());
  EXPECT_EQ((*db)->get("k").value(), "v");
}

TEST_F(ResetRestartTest, APendingResetRemovesTheStoreAndAiImagesOnce) {
  const auto data = dir_ / "data/com.tavrel";
  std::filesystem::create_directories(data / "db");
  std::filesystem::create_directories(data / "ai-images");
  std::ofstream(data / "db" / "data.mdb") << "old";
  std::ofstream(data / "ai-images" / "a.png") << "img";
  std::ofstream(data / "keep.txt") << "other data stays";

  // Without a marker nothing is touched.
  app_reset::finish_pending_reset();
  EXPECT_TRUE(std::filesystem::exists(data / "db" / "data.mdb"));

  ASSERT_TRUE(app_reset::request_reset());
  app_reset::finish_pending_reset();
  EXPECT_FALSE(std::filesystem::exists(data / "db"));
  EXPECT_FALSE(std::filesystem::exists(data / "ai-images"));
  EXPECT_FALSE(std::filesystem::exists(app_reset::marker_path()));
  EXPECT_TRUE(std::filesystem::exists(data / "keep.txt"));
}

TEST_F(ResetRestartTest, RestartEndsTheLoopForANewStart) {
  EXPECT_EQ(call("restart_app"), "null");
  EXPECT_TRUE(app_reset::restart_requested());
}

}  // namespace
}  // namespace tavrel_lib::commands
