// The settings page's two connection tests ask their lane's test, and only
// that lane's: each command bound over a set of fake lanes, one per id,
// whose answers the command turns into the page's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/sync_account_commands.h"
#include "tavrel_lib/commands/sync_webdav_commands.h"
#include "tavrel_lib/service/store_views.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/code_host.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/fake_lane.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using tvl_sync::SyncLane;
using tvl_testing::FakeLane;

class ConnectionLanesTest : public testing::Test {
 protected:
  ConnectionLanesTest() : app_(shell::make_headless_backend(), tvl_runtime::global()) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    tavrel_lib::service::manage_store(app_, db_);
    app_.manage(lock_);
  }

  // A dispatcher whose connection tests ask a fresh set of fakes, each
  // lane answering `tested`.
  void use_fakes(const FakeLane::TestAnswer& tested) {
    fakes_.clear();
    for (const auto id : {SyncLane::Gist, SyncLane::WebDav, SyncLane::Cloud}) {
      fakes_.push_back(std::make_shared<FakeLane>(id, FakeLane::Script{}, tested));
    }
    const ConnectionLanes lanes = [this](std::shared_ptr<tvl_sync::SyncLock> lock) {
      EXPECT_EQ(lock, lock_);
      return tvl_sync::Lanes{fakes_[0], fakes_[1], fakes_[2]};
    };
    dispatcher_ = std::make_unique<Dispatcher>(app_);
    bind_sync_webdav_commands(*dispatcher_, {.safety_backup_dir = dir_.path()}, lanes);
    bind_sync_account_commands(*dispatcher_, tvl_sync::CodeHostOptions{}, lanes);
  }
  CommandResult call(const std::string& command) {
    return dispatcher_->invoke_and_wait({.command = command, .payload = "{}", .window = "main", .webviews = {"main"}});
  }
  std::vector<FakeLane::Call> take_calls() {
    std::vector<FakeLane::Call> all;
    for (const auto& fake : fakes_) {
      for (auto& one : fake->take_calls()) all.push_back(std::move(one));
    }
    return all;
  }

  tvl_testing::TempDir dir_;
  shell::App app_;
  std::shared_ptr<tvl_db::Database> db_;
  std::shared_ptr<tvl_sync::SyncLock> lock_ = std::make_shared<tvl_sync::SyncLock>();
  std::vector<std::shared_ptr<FakeLane>> fakes_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// "answer <text>" or "error <text>", as a failure prints it.
std::string shown(const CommandResult& result) { return result ? "answer " + *result : "error " + result.error(); }

TEST_F(ConnectionLanesTest, EachCommandAsksItsOwnLaneAndAnswersAsThePageExpects) {
  struct Case {
    const char* command;
    FakeLane::TestAnswer tested;
    SyncLane lane;
    CommandResult expected;
  };
  const std::vector<Case> cases = {
      {"test_webdav_connection", true, SyncLane::WebDav, "true"},
      // The page has always been shown a refused WebDAV login as an error.
      {"test_webdav_connection", false, SyncLane::WebDav, std::unexpected("Authentication failed")},
      {"test_webdav_connection", std::unexpected("Sync disabled"), SyncLane::WebDav, std::unexpected("Sync disabled")},
      {"test_cloud_connection", true, SyncLane::Gist, "true"},
      {"test_cloud_connection", false, SyncLane::Gist, "false"},
      {"test_cloud_connection", std::unexpected("API error: 500 - "), SyncLane::Gist,
       std::unexpected("API error: 500 - ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    use_fakes(c.tested);
    EXPECT_EQ(shown(call(c.command)), shown(c.expected));
    EXPECT_THAT(take_calls(), ::testing::ElementsAre(FakeLane::Call{c.lane, "test", "", ""}));
  }
}

}  // namespace
}  // namespace tavrel_lib::commands
