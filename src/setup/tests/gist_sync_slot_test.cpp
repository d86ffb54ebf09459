// The tray's sync items on the gist lane, through the program's lanes in
// the tray's slot, against the GitHub fake on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tray_fixture.h"
#include "tvl_sync/code_host.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/gist_host_fake.h"

namespace tavrel_lib::setup {
namespace {

using tray::SyncDirection;

class GistSyncSlot : public tray::testing::TrayFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.start());
    auto lock = std::make_shared<tvl_sync::SyncLock>();
    app_.manage(lock);
    ASSERT_TRUE(db_->create_root_group().has_value());
    change_settings([&](tvl_models::Config& c) {
      c.language = "en";
      c.account_type = "github";
      c.github_token = "fake-token";
      c.github_api_base = fake_.api_base();
    });
    slots().sync_lanes = [this, lock] {
      return std::make_shared<const tvl_sync::Lanes>(sync::program_lanes(app_, lock, {}));
    };
  }

  // The report of the last "auto-sync-completed".
  nlohmann::json last_report() {
    const auto all = events();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->starts_with("auto-sync-completed ")) return nlohmann::json::parse(it->substr(20));
    }
    return {};
  }

  std::size_t notifications() const { return log_.count("[Shell] notification: "); }

  tvl_testing::GistHostFake fake_{tvl_testing::GistHostFake::Host::kGitHub};
};

TEST_F(GistSyncSlot, ThePushPullAndFullSyncItemsRunOnTheGistLaneAndTellTheUser) {
  const nlohmann::json raw = {
      {"description", "hello"},
      {"files", {{{"filename", "a.txt"}, {"content", "Hi"}, {"env", "plain"}, {"abbr", "hi"}}}},
      {"public", false}};
  ASSERT_TRUE(db_->create_snippet(db_->get_root_group().value()->key, raw.dump()).has_value());

  tray::handler::run_sync(app_, db_, SyncDirection::Push);
  auto pushed = last_report();
  EXPECT_EQ(pushed["action"], "push");
  EXPECT_EQ(pushed["source"], "tray");
  EXPECT_EQ(pushed["message"], "Push completed: 1 created, 0 updated, 0 deleted, 0 failed");
  EXPECT_EQ(fake_.gists().size(), 1U);
  EXPECT_EQ(notifications(), 1U);

  tray::handler::run_sync(app_, db_, SyncDirection::Pull);
  auto pulled = last_report();
  EXPECT_EQ(pulled["action"], "pull");
  EXPECT_EQ(pulled["source"], "tray");
  EXPECT_EQ(pulled["message"], "Pull completed: 0 created, 0 updated, 0 failed");
  EXPECT_EQ(notifications(), 2U);

  fake_.add_gist(
      "from elsewhere", false,
      {{"b.txt", "B"},
       {"tavrel-meta.json", R"({"files":{},"tag":"Shared","description":"from elsewhere"})"}});
  tray::handler::run_sync(app_, db_, SyncDirection::Full);
  auto full = last_report();
  EXPECT_EQ(full["action"], "sync");
  EXPECT_EQ(full["source"], "tray");
  EXPECT_EQ(full["message"], "Sync completed: 1 created, 0 updated, 0 deleted, 0 failed");
  EXPECT_EQ(db_->get_snippets_raw().value().size(), 2U);
  EXPECT_EQ(notifications(), 3U);

  // A host that refuses the token is a failure the user is told of.
  fake_.set_token("another");
  tray::handler::run_sync(app_, db_, SyncDirection::Pull);
  const auto all = events();
  EXPECT_TRUE(std::ranges::any_of(all, [](const auto& e) {
    return e.starts_with("auto-sync-error ") &&
           e.find("Authentication failed") != std::string::npos;
  }));
}

}  // namespace
}  // namespace tavrel_lib::setup

namespace tavrel_lib::setup {
namespace {

// Code that arrives from the account never runs before the person saved it
// here: neither a new script nor new text of a script approved before.
TEST_F(GistSyncSlot, PulledCodeStaysUnapprovedUntilSavedHere) {
  const std::string meta =
      R"({"files":{"run.sh":{"env":"sh","abbr":";run","voice_alias":[]}},"tag":"","description":"run"})";
  const auto gid =
      fake_.add_gist("run", false, {{"run.sh", "echo first"}, {"tavrel-meta.json", meta}});
  tray::handler::run_sync(app_, db_, SyncDirection::Pull);
  ASSERT_EQ(last_report()["message"], "Pull completed: 1 created, 0 updated, 0 failed");
  const auto snippet = db_->get_snippets_raw().value().at(0);
  const auto file = db_->get_file(snippet.files.at(0)).value().value();
  EXPECT_EQ(file.env, "sh");
  EXPECT_FALSE(code::approval::is_approved(*db_, file.key, "echo first"));
  EXPECT_FALSE(code::approval::is_content_approved(*db_, "echo first"));

  // Saved here, then changed on the account: the new text is not the one
  // the person approved.
  ASSERT_TRUE(code::approval::approve(*db_, file.key, "echo first").has_value());
  auto client = tvl_sync::GitHubClient::create("fake-token", fake_.api_base()).value();
  ASSERT_TRUE(client.update_gist(gid, "run", {{"run.sh", "rm -rf ~/stuff"}}).has_value());
  tray::handler::run_sync(app_, db_, SyncDirection::Pull);
  ASSERT_EQ(last_report()["message"], "Pull completed: 0 created, 1 updated, 0 failed");
  EXPECT_EQ(db_->get_file(file.key).value().value().content, "rm -rf ~/stuff");
  EXPECT_FALSE(code::approval::is_approved(*db_, file.key, "rm -rf ~/stuff"));
  EXPECT_FALSE(code::approval::is_content_approved(*db_, "rm -rf ~/stuff"));
}

}  // namespace
}  // namespace tavrel_lib::setup
