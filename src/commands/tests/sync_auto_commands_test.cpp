// The auto-sync as the Account page drives it: the switch and the window
// stored with their own commands, which restart nothing, then
// `restart_auto_sync`, on a real store with the program's service started.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "command_calls.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tavrel_lib/commands/sync_auto_commands.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/sync/auto_sync.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

class SyncAutoCommandsTest : public testing::Test {
 protected:
  SyncAutoCommandsTest() : app_(shell::make_headless_backend(), tvl_runtime::global()), dispatcher_(app_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open((dir_ / "db").string(), options).value());
    EXPECT_TRUE(db_->update_config([](tvl_models::Config& c) {
                     c.auto_sync = false;
                     c.webdav_enabled = true;
                     c.webdav_url = "http://127.0.0.1:9/";
                     c.webdav_username = "u";
                     c.webdav_password = "p";
                   })
                    .has_value());
    tavrel_lib::service::manage_store(app_, db_);
    app_.manage(std::make_shared<AutoSyncStatus>());
    app_.manage(std::make_shared<tvl_sync::SyncLock>());
    app_.manage(std::make_shared<tvl_sync::debounce::DataChangeClock>());
    // Ticks of a second: no round within the test.
    sync::auto_sync::Options auto_sync{.tick = std::chrono::milliseconds(1000)};
    auto_sync.webdav.safety_backup_dir = dir_.path() / "data";
    services_->add(sync::auto_sync::make_auto_sync_service(std::move(auto_sync)));
    services_->start({app_, db_});
    bind_config_commands(dispatcher_, make_stand_in_settings_effects(app_), services_);
    bind_data_commands(dispatcher_);
    bind_sync_auto_commands(dispatcher_);
  }
  ~SyncAutoCommandsTest() override { services_->stop(); }

  tvl_testing::TempDir dir_;
  shell::App app_;
  Dispatcher dispatcher_;
  test::CommandCalls calls_{dispatcher_};
  std::shared_ptr<tvl_db::Database> db_;
  std::shared_ptr<service::Services> services_ = std::make_shared<service::Services>();
};

TEST_F(SyncAutoCommandsTest, TheSwitchTakesEffectWithTheRestartAndOffAndOnAgainLeavesOneTask) {
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), false);
  calls_.ok("set_auto_sync", {{"autoSync", true}});
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), false) << "storing the switch restarts nothing";
  EXPECT_EQ(calls_.ok("restart_auto_sync"), nullptr);
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), true);

  calls_.ok("set_auto_sync_second", {{"seconds", 30}});
  EXPECT_EQ(calls_.ok("restart_auto_sync"), nullptr);
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), true);

  calls_.ok("set_auto_sync", {{"autoSync", false}});
  EXPECT_EQ(calls_.ok("restart_auto_sync"), nullptr);
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), false);
  calls_.ok("set_auto_sync", {{"autoSync", true}});
  EXPECT_EQ(calls_.ok("restart_auto_sync"), nullptr);
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), true);
}

// Auto-sync is on by default; a person who then gives it a lane on the
// Account page restarts nothing, yet expects it to run.
TEST_F(SyncAutoCommandsTest, ALaneSavedOnTheAccountPageStartsTheTaskThatFoundNone) {
  ASSERT_TRUE(db_->update_config([](tvl_models::Config& c) {
                   c.auto_sync = true;
                   c.webdav_enabled = false;
                 })
                  .has_value());
  EXPECT_EQ(calls_.ok("restart_auto_sync"), nullptr);
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), false);

  calls_.ok("set_account_type", {{"accountType", "github"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls_.ok("get_auto_sync_status"), false) << "a host without its token is no lane";
  // An empty token is a token: the gist lane.
  calls_.ok("set_github_token", {{"token", ""}});
  EXPECT_TRUE(tvl_testing::eventually([&] { return calls_.ok("get_auto_sync_status") == true; }));

  calls_.ok("set_auto_sync", {{"autoSync", false}});
  EXPECT_EQ(calls_.ok("restart_auto_sync"), nullptr);
  calls_.ok("set_account_type", {{"accountType", "local"}});
  ASSERT_TRUE(db_->update_config([](tvl_models::Config& c) { c.auto_sync = true; }).has_value());
  calls_.ok("set_webdav_config", {{"url", "http://127.0.0.1:9/"},
                                  {"username", "u"},
                                  {"password", "p"},
                                  {"enabled", true},
                                  {"backupPath", ""},
                                  {"includeClipboard", false},
                                  {"clipboardFavoritesOnly", false}});
  EXPECT_TRUE(tvl_testing::eventually([&] { return calls_.ok("get_auto_sync_status") == true; }));
}

}  // namespace
}  // namespace tavrel_lib::commands
