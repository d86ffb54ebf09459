// Each sync lane's account check asks its far side whether the settings'
// credentials are taken: true when they are, false when the far side
// refuses them, an error when it cannot be asked. The settings stay as
// they were either way: the check is what a page runs before it saves.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "sync_fixture.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_models/config.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/gist_lane.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/webdav_lane.h"
#include "tvl_testing/cloud_fake.h"
#include "tvl_testing/gist_host_fake.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/scripted_http_server.h"

namespace tavrel_lib::sync {
namespace {

using tvl_sync::testing_support::Device;
using tvl_testing::ScriptedAnswer;
using tvl_testing::ScriptedRequest;

constexpr char kRight[] = "right-secret";
constexpr char kWrong[] = "wrong-secret";

// How the far side meets the check.
enum class Far { Takes, Refuses, Away };

// An address on 127.0.0.1 that nothing answers.
std::string nowhere() { return "http://127.0.0.1:" + std::to_string(tvl_testing::free_loopback_port()); }

// A WebDAV folder at /dav that takes the user "ada" with `kRight` alone.
ScriptedAnswer dav_folder(const ScriptedRequest& r) {
  if (r.header("Authorization") != "Basic YWRhOnJpZ2h0LXNlY3JldA==") return {.status = 401, .body = "no"};
  return {.status = 207,
          .body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/</D:href>"
                  "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
                  "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>"};
}

class LaneAccountCheckTest : public ::testing::Test {
 protected:
  LaneAccountCheckTest() {
    cloud_.add_account(kRight, {"acc-1", "ada@tvl.test", "Ada"});
    EXPECT_TRUE(cloud_.start());
    EXPECT_TRUE(gists_.start());
    rounds_ = std::make_shared<CloudRounds>(app_, lock_, std::make_shared<tvl_cloud::endpoint::Endpoint>(
                                                             tvl_cloud::endpoint::Endpoint::Options{}));
  }
  ~LaneAccountCheckTest() override { runtime_.shutdown(); }

  struct Lane {
    const char* name;
    std::shared_ptr<const tvl_sync::Lane> lane;
    // The settings that point the lane at its far side, with `secret`.
    std::function<void(tvl_models::Config&, const std::string& secret, Far far)> point;
  };

  std::vector<Lane> lanes() {
    return {
        {"gist", tvl_sync::make_gist_lane(lock_, {}),
         [this](tvl_models::Config& c, const std::string& secret, Far far) {
           c.account_type = "github";
           c.github_token = secret;
           c.github_api_base = far == Far::Away ? nowhere() : gists_.api_base();
         }},
        {"WebDAV", tvl_sync::make_webdav_lane(lock_, {.safety_backup_dir = device_.data_dir()}),
         [this](tvl_models::Config& c, const std::string& secret, Far far) {
           c.webdav_enabled = true;
           c.webdav_url = far == Far::Away ? nowhere() + "/dav" : dav_.url("/dav");
           c.webdav_username = "ada";
           c.webdav_password = secret;
         }},
        {"cloud", make_cloud_lane(rounds_),
         [this](tvl_models::Config& c, const std::string& secret, Far far) {
           c.cloud_token = secret;
           c.cloud_api_base = far == Far::Away ? nowhere() : cloud_.url();
         }},
    };
  }

  Device device_;
  tvl_runtime::Runtime runtime_{{.workers = 2, .blocking = 4}};
  shell::App app_{shell::make_headless_backend(), runtime_};
  std::shared_ptr<tvl_sync::SyncLock> lock_ = std::make_shared<tvl_sync::SyncLock>();
  std::shared_ptr<CloudRounds> rounds_;
  tvl_testing::CloudFake cloud_;
  tvl_testing::GistHostFake gists_{tvl_testing::GistHostFake::Host::kGitHub, kRight};
  tvl_testing::ScriptedHttpServer dav_{dav_folder};
};

TEST_F(LaneAccountCheckTest, TakenRefusedOrNotAskedAlikeOnEveryLane) {
  struct Case {
    const char* name;
    std::string secret;
    Far far;
  };
  const std::vector<Case> cases = {
      {"taken", kRight, Far::Takes},
      {"refused", kWrong, Far::Refuses},
      {"unreachable", kRight, Far::Away},
  };
  for (const auto& lane : lanes()) {
    for (const auto& c : cases) {
      ASSERT_TRUE(device_.db().update_config([&](tvl_models::Config& config) { lane.point(config, c.secret, c.far); }));
      const auto before = device_.db().get_config().value();
      const auto checked = lane.lane->test(device_.handle());
      switch (c.far) {
        case Far::Takes:
          ASSERT_TRUE(checked.has_value()) << lane.name << " " << c.name << ": " << checked.error();
          EXPECT_TRUE(*checked) << lane.name << " " << c.name;
          break;
        case Far::Refuses:
          ASSERT_TRUE(checked.has_value()) << lane.name << " " << c.name << ": " << checked.error();
          EXPECT_FALSE(*checked) << lane.name << " " << c.name;
          break;
        case Far::Away:
          ASSERT_FALSE(checked.has_value()) << lane.name << " " << c.name;
          EXPECT_FALSE(checked.error().empty()) << lane.name << " " << c.name;
          break;
      }
      EXPECT_EQ(device_.db().get_config().value(), before) << lane.name << " " << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrel_lib::sync
