#include "tvl_sync/backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tvl_models/config.h"

namespace tvl_sync::backend {
namespace {

using tvl_models::Config;

void webdav(Config& c) {
  c.webdav_enabled = true;
  c.webdav_url = "https://dav.example.com/remote.php/dav";
  c.webdav_username = "u";
  c.webdav_password = "p";
}

void personal_cloud(Config& c) {
  c.cloud_personal_sync_enabled = true;
  c.cloud_personal_sync_confirmed = true;
}

TEST(SyncLane, TheFirstConfiguredBackEndWinsAndDecidesThePushActions) {
  struct Case {
    const char* name;
    std::function<void(Config&)> set;
    SyncLane lane;
    bool push;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Config&) {}, SyncLane::None, false},
      {"github with its token beats WebDAV",
       [](Config& c) {
         webdav(c);
         c.account_type = "github";
         c.github_token = "ghp_x";
       },
       SyncLane::Gist, true},
      {"github without its token falls through to WebDAV",
       [](Config& c) {
         webdav(c);
         c.account_type = "github";
       },
       SyncLane::WebDav, true},
      // The token field emptied by the user keeps the gist lane: the run then
      // fails in the client, before any request.
      {"github with an empty token",
       [](Config& c) {
         webdav(c);
         c.account_type = "github";
         c.github_token = "";
       },
       SyncLane::Gist, true},
      {"gitee with its token", [](Config& c) { c.account_type = "gitee"; c.gitee_token = "t"; }, SyncLane::Gist, true},
      {"gitee with the github token only", [](Config& c) { c.account_type = "gitee"; c.github_token = "t"; },
       SyncLane::None, false},
      {"gitlab without its address",
       [](Config& c) {
         c.account_type = "gitlab";
         c.gitlab_token = "glpat";
         c.gitlab_url.reset();
       },
       SyncLane::Gist, true},
      {"GitHub is not github", [](Config& c) { c.account_type = "GitHub"; c.github_token = "t"; }, SyncLane::None,
       false},
      {"a local account with a token", [](Config& c) { c.account_type = "local"; c.github_token = "t"; },
       SyncLane::None, false},
      {"WebDAV with empty texts", [](Config& c) {
         webdav(c);
         c.webdav_url = "";
         c.webdav_username = "";
         c.webdav_password = "";
       },
       SyncLane::WebDav, true},
      {"WebDAV without a password",
       [](Config& c) {
         webdav(c);
         c.webdav_password.reset();
       },
       SyncLane::None, false},
      {"WebDAV switched off",
       [](Config& c) {
         webdav(c);
         c.webdav_enabled = false;
       },
       SyncLane::None, false},
      {"WebDAV beats the cloud",
       [](Config& c) {
         webdav(c);
         c.cloud_token = "t";
       },
       SyncLane::WebDav, true},
      {"a cloud token", [](Config& c) { c.cloud_token = "t"; }, SyncLane::Cloud, false},
      {"a blank cloud token counts", [](Config& c) { c.cloud_token = " "; }, SyncLane::Cloud, false},
      {"cloud with personal sync on and confirmed",
       [](Config& c) {
         c.cloud_token = "t";
         personal_cloud(c);
       },
       SyncLane::Cloud, true},
      {"cloud with personal sync on but not confirmed",
       [](Config& c) {
         c.cloud_token = "t";
         c.cloud_personal_sync_enabled = true;
       },
       SyncLane::Cloud, false},
      {"an empty cloud token", [](Config& c) { c.cloud_token = ""; personal_cloud(c); }, SyncLane::None, false},
  };
  for (const auto& c : cases) {
    auto config = Config::defaults();
    config.account_type = "local";
    c.set(config);
    EXPECT_EQ(select_sync_lane(config), c.lane) << c.name;
    EXPECT_EQ(sync_lane_shows_push(config), c.push) << c.name;
    EXPECT_EQ(sync_lane_shows_snippet(config), c.push) << c.name;
  }
}

}  // namespace
}  // namespace tvl_sync::backend
