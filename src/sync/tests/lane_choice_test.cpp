// Which lane each caller of the sync lanes reaches for a settings record:
// the pages' lane commands, the tray's sync items and the background task,
// each handed the same set of fake lanes. All three must follow the one
// rule of `tvl_sync::Lanes::lane_for`, so that a lane the rule gains
// reaches every caller, not only the one whose switch was changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "tavrel_lib/sync/auto_sync.h"
#include "tavrel_lib/sync/sync_lanes.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tvl_models/config.h"
#include "tvl_sync/debounce.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/fake_lane.h"

namespace tavrel_lib::sync {
namespace {

using namespace std::chrono_literals;
using tvl_sync::SyncLane;
using tvl_testing::FakeLane;

class LaneChoiceTest : public testing::RunFixture {
 protected:
  LaneChoiceTest() {
    for (const auto id : {SyncLane::Gist, SyncLane::WebDav, SyncLane::Cloud}) {
      fakes_.push_back(std::make_shared<FakeLane>(id));
    }
    lanes_ = std::make_shared<const tvl_sync::Lanes>(tvl_sync::Lanes{fakes_[0], fakes_[1], fakes_[2]});
    tray::slots_of(app_)->sync_lanes = [this] { return lanes_; };
  }

  // Every call any fake had since the last look.
  std::vector<FakeLane::Call> take_calls() {
    std::vector<FakeLane::Call> all;
    for (const auto& fake : fakes_) std::ranges::move(fake->take_calls(), std::back_inserter(all));
    return all;
  }

  void settings(const std::function<void(tvl_models::Config&)>& change) {
    ASSERT_TRUE(device_.db()
                    .update_config([&](tvl_models::Config& c) {
                      c.account_type = "local";
                      c.github_token.reset();
                      c.gitee_token.reset();
                      c.gitlab_token.reset();
                      c.webdav_enabled = false;
                      c.webdav_url.reset();
                      c.webdav_username.reset();
                      c.webdav_password.reset();
                      c.cloud_token.reset();
                      c.language = "en";
                      c.auto_sync = true;
                      change(c);
                    })
                    .has_value());
  }

  // One pass of the background task over these settings: the round it ran,
  // if any, then the task stopped.
  void run_task() {
    auto status = std::make_shared<auto_sync::AutoSyncStatus>();
    auto clock = std::make_shared<tvl_sync::debounce::DataChangeClock>();
    auto task = std::make_shared<auto_sync::AutoSync>(app_, device_.handle(), status, clock, lock_,
                                                      auto_sync::Options{.tick = 2ms, .lanes = lanes_});
    task->start();
    if (status->running.load()) {
      ASSERT_TRUE(tvl_testing::eventually([&] {
        return std::ranges::any_of(fakes_, [](const auto& fake) { return !fake->calls().empty(); });
      }));
    }
    task->stop();
  }

  std::vector<std::shared_ptr<FakeLane>> fakes_;
  std::shared_ptr<const tvl_sync::Lanes> lanes_;
};

TEST_F(LaneChoiceTest, ThePagesTheTrayAndTheTaskReachTheLaneTheSettingsChoose) {
  const auto webdav = [](tvl_models::Config& c) {
    c.webdav_enabled = true;
    c.webdav_url = "https://dav.example/";
    c.webdav_username = "u";
    c.webdav_password = "p";
  };
  struct Case {
    const char* name;
    std::function<void(tvl_models::Config&)> set;
    SyncLane lane;
  };
  const std::vector<Case> cases = {
      {"a code host's token beats WebDAV and the cloud",
       [&](auto& c) {
         webdav(c);
         c.cloud_token = "c";
         c.account_type = "github";
         c.github_token = "t";
       },
       SyncLane::Gist},
      {"an empty GitLab token is set", [](auto& c) { c.account_type = "gitlab", c.gitlab_token = ""; }, SyncLane::Gist},
      {"another host's token, WebDAV complete",
       [&](auto& c) {
         webdav(c);
         c.account_type = "github";
         c.gitee_token = "t";
       },
       SyncLane::WebDav},
      {"WebDAV complete beats the cloud",
       [&](auto& c) {
         webdav(c);
         c.cloud_token = "c";
       },
       SyncLane::WebDav},
      {"WebDAV switched off, the cloud signed in",
       [&](auto& c) {
         webdav(c);
         c.webdav_enabled = false;
         c.cloud_token = "c";
       },
       SyncLane::Cloud},
      {"WebDAV without a password", [&](auto& c) { webdav(c), c.webdav_password.reset(); }, SyncLane::None},
      {"an empty cloud token", [](auto& c) { c.cloud_token = ""; }, SyncLane::None},
  };
  const SyncLanes pages(app_, *lanes_, lock_);
  for (const auto& c : cases) {
    settings(c.set);
    const auto db = device_.handle();
    const std::string lane(tvl_sync::lane_traits(c.lane).name);

    const auto answered = pages.run_lane(db, tray::SyncDirection::Full);
    const auto by_pages = take_calls();
    tray::handler::run_sync(app_, db, tray::SyncDirection::Full);
    const auto by_tray = take_calls();
    run_task();
    const auto by_task = take_calls();

    if (c.lane == SyncLane::None) {
      EXPECT_EQ(answered, std::unexpected(std::string(kNoLane))) << c.name;
      EXPECT_THAT(by_pages, ::testing::IsEmpty()) << c.name;
      EXPECT_THAT(by_tray, ::testing::IsEmpty()) << c.name;
      EXPECT_THAT(by_task, ::testing::IsEmpty()) << c.name;
      continue;
    }
    ASSERT_TRUE(answered.has_value()) << c.name << ": " << answered.error();
    EXPECT_EQ(answered->message, lane + " full") << c.name;
    EXPECT_THAT(by_pages, ::testing::ElementsAre(FakeLane::Call{c.lane, "full", "", "invoke"})) << c.name;
    EXPECT_THAT(by_tray, ::testing::ElementsAre(FakeLane::Call{c.lane, "full", "", "tray"})) << c.name;
    // The product's cloud syncs in rounds of its own, never the task's.
    if (c.lane == SyncLane::Cloud) {
      EXPECT_THAT(by_task, ::testing::IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(by_task, ::testing::ElementsAre(FakeLane::Call{c.lane, "full", "", "auto"})) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrel_lib::sync
