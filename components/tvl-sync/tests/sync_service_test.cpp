#include "tvl_sync/webdav_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "sync_fixture.h"
#include "tvl_db/database.h"
#include "tvl_sync/debounce.h"

namespace tvl_sync {
namespace {

using testing_support::Device;
using Kind = SyncError::Kind;

TEST(SyncServiceClient, FromTheSettingsOfTheMoment) {
  struct Case {
    const char* name;
    std::function<void(tvl_models::Config&)> set;
    std::string error;       // empty: a client
    std::string remote_dir;  // with a client
  };
  const auto on = [](tvl_models::Config& c) {
    c.webdav_enabled = true;
    c.webdav_url = "https://dav.example.com/dav";
    c.webdav_username = "u";
    c.webdav_password = "p";
  };
  const std::vector<Case> cases = {
      {"default settings", [](tvl_models::Config&) {}, "Sync disabled", ""},
      {"complete but switched off",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_enabled = false;
       },
       "Sync disabled", ""},
      {"no password",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_password.reset();
       },
       "Sync not configured", ""},
      {"no user name",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_username.reset();
       },
       "Sync not configured", ""},
      {"no address",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_url.reset();
       },
       "Sync not configured", ""},
      {"an empty password is one", [&](tvl_models::Config& c) {
         on(c);
         c.webdav_password = "";
       },
       "", "tavrel"},
      {"an empty address",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_url = "";
       },
       "Invalid URL: URL is empty", ""},
      {"plain http elsewhere",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_url = "http://dav.example.com";
       },
       "Invalid URL: WebDAV over plain HTTP is only allowed to this machine; use https", ""},
      {"a remote folder of its own",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_backup_path = "/team/backups/";
       },
       "", "/team/backups/"},
      {"an empty remote folder stays empty",
       [&](tvl_models::Config& c) {
         on(c);
         c.webdav_backup_path = "";
       },
       "", ""},
  };
  for (const auto& c : cases) {
    Device device;
    ASSERT_TRUE(device.db().update_config(c.set).has_value());
    const auto target = device.service().get_client();
    if (c.error.empty()) {
      ASSERT_TRUE(target.has_value()) << c.name << ": " << target.error().text();
      EXPECT_EQ(target->remote_dir, c.remote_dir) << c.name;
    } else {
      ASSERT_FALSE(target.has_value()) << c.name;
      EXPECT_EQ(target.error().text(), c.error) << c.name;
    }
  }
}

TEST(SyncServicePaths, TheFolderLosesItsOuterSlashes) {
  EXPECT_EQ(WebDavSync::build_path("tavrel", "tavrel.json"), "tavrel/tavrel.json");
  EXPECT_EQ(WebDavSync::build_path("/team/backups/", "tavrel.meta"), "team/backups/tavrel.meta");
  EXPECT_EQ(WebDavSync::build_path("//a//b//", "tavrel.json"), "a//b/tavrel.json");
  EXPECT_EQ(WebDavSync::build_path("", "tavrel.json"), "/tavrel.json");
  EXPECT_EQ(WebDavSync::build_path("///", "tavrel.json"), "/tavrel.json");
}

TEST(SyncServiceSwitchedOff, EveryOperationStopsBeforeAnyRequest) {
  Device device;
  const auto service = device.service();
  // No server exists at all: an error other than Disabled would be one.
  EXPECT_EQ(service.smart_sync().error().text(), "Sync disabled");
  EXPECT_EQ(service.upload_to_webdav().error().text(), "Sync disabled");
  EXPECT_EQ(service.download_from_webdav().error().text(), "Sync disabled");
  EXPECT_EQ(service.fetch_remote_backup().error().text(), "Sync disabled");
  EXPECT_EQ(service.get_remote_metadata().error().text(), "Sync disabled");
}

TEST(SyncServiceBaseline, RecordedThroughTheSettingsWithoutStampingTheDataChangeClock) {
  std::atomic<std::int64_t> now{0};
  debounce::DataChangeClock clock([&] { return now.load(); });
  Device device;
  // The guard is thread-local, so it only holds when the store calls its
  // flush subscribers on the thread that wrote.
  const tvl_db::Subscription fed = device.db().on_flush([&] { clock.notify_data_change(); });
  ASSERT_TRUE(device.db().update_config([](tvl_models::Config& c) { c.language = "ja"; }).has_value());
  now = 1'800'000'001;
  ASSERT_TRUE(device.service().update_last_sync("abc", 42).has_value());
  const auto config = device.config();
  EXPECT_EQ(config.webdav_last_sync_checksum, "abc");
  EXPECT_EQ(config.webdav_last_sync_timestamp, 42);
  EXPECT_EQ(config.language, "ja");
  EXPECT_NE(clock.last_change(), 1'800'000'001u) << "the baseline write stamped the clock";
  // While a change of the user's does.
  ASSERT_TRUE(device.db().update_config([](tvl_models::Config& c) { c.language = "ko"; }).has_value());
  EXPECT_EQ(clock.last_change(), 1'800'000'001u);
}

}  // namespace
}  // namespace tvl_sync
