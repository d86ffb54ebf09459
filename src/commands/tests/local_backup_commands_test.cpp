// The local back-up as the settings page drives it: its fields saved with
// `set_config`, "Back up now", and its status, on a real store with the
// program's service started.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "command_calls.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/local_backup_commands.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/sync/local_backup.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LocalBackupCommandsTest : public testing::Test {
 protected:
  LocalBackupCommandsTest() : app_(shell::make_headless_backend(), tvl_runtime::global()), dispatcher_(app_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open((dir_ / "db").string(), options).value());
    tavrel_lib::service::manage_store(app_, db_);
    app_.manage(std::make_shared<LocalBackupStatus>());
    // A clock a second on at every reading: each back-up a name of its own.
    auto clock = [seconds = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000)] {
      return std::chrono::system_clock::time_point(std::chrono::seconds((*seconds)++));
    };
    services_->add(
        sync::local_backup::make_local_backup_service({.clock = clock, .tick = std::chrono::milliseconds(20)}));
    services_->start({app_, db_});
    bind_config_commands(dispatcher_, make_stand_in_settings_effects(app_), services_);
    bind_data_commands(dispatcher_);
    bind_local_backup_commands(dispatcher_);
  }
  ~LocalBackupCommandsTest() override { services_->stop(); }

  // Saves the page's record with one field changed, as the page does.
  void save(const std::string& key, const json& value) {
    json page = calls_.ok("get_config");
    page[key] = value;
    calls_.ok("set_config", {{"config", page}});
  }

  std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir, ec)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  tvl_testing::TempDir dir_;
  shell::App app_;
  Dispatcher dispatcher_;
  test::CommandCalls calls_{dispatcher_};
  std::shared_ptr<tvl_db::Database> db_;
  std::shared_ptr<service::Services> services_ = std::make_shared<service::Services>();
};

TEST_F(LocalBackupCommandsTest, BackUpNowAnswersTheResultOrAClearError) {
  EXPECT_EQ(calls_.error("run_local_backup_now"), "Local backup directory is not configured");
  save("localBackupDir", "   ");
  EXPECT_EQ(calls_.error("run_local_backup_now"), "Local backup directory is empty");

  const auto folder = dir_ / "backups";
  save("localBackupDir", folder.string());
  const json answer = calls_.ok("run_local_backup_now");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["message"], "Local backup completed");
  EXPECT_EQ(fs::path(answer["path"].get<std::string>()).parent_path(), folder);
  EXPECT_TRUE(answer["timestamp"].is_number_integer());
  EXPECT_EQ(files_in(folder), 1u);
  EXPECT_EQ(calls_.ok("get_local_backup_status"), false) << "a back-up on demand started the loop";
}

TEST_F(LocalBackupCommandsTest, SwitchingItOnAndOffStartsAndEndsTheLoop) {
  const auto folder = dir_ / "backups";
  save("localBackupDir", folder.string());
  save("localBackupEnabled", true);
  EXPECT_EQ(calls_.ok("get_local_backup_status"), true);
  ASSERT_TRUE(tvl_testing::eventually([&] { return files_in(folder) == 1; }));

  // Off and on again at once: one loop, and it runs.
  save("localBackupEnabled", false);
  EXPECT_EQ(calls_.ok("get_local_backup_status"), false);
  save("localBackupEnabled", true);
  EXPECT_EQ(calls_.ok("get_local_backup_status"), true);
  EXPECT_EQ(calls_.ok("restart_local_backup"), nullptr);
  EXPECT_EQ(calls_.ok("get_local_backup_status"), true);
  ASSERT_TRUE(tvl_testing::eventually([&] { return files_in(folder) == 2; }));
}

}  // namespace
}  // namespace tavrel_lib::commands
