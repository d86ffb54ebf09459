// The cloud account's commands as the pages call them: through the
// dispatcher, on a real store in a temporary folder, against the cloud
// service's stand-in on 127.0.0.1.
#include "tavrel_lib/commands/cloud_account_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_calls.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/deep_link/deep_link.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/sync/cloud_account.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/cloud_fake.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using json = nlohmann::ordered_json;  // key order is part of the answer
const std::string kToken = "0123456789abcdef0123456789abcdef";

class CloudAccountCommandsTest : public testing::Test {
 protected:
  CloudAccountCommandsTest() : app_(shell::make_headless_backend(), runtime_), dispatcher_(app_) {
    fake_.add_account(kToken, {"acc-1", "ada@tvl.test", std::nullopt});
    fake_.add_org("o1", "Acme", {{kToken, "admin"}});
    started_ = fake_.start();
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    options.machine_id = [] { return std::string("machine-a"); };
    db_ = std::shared_ptr<tvl_db::Database>(*tvl_db::Database::open((dir_.path() / "db").string(), options));
    root_ = *db_->create_root_group();
    (void)db_->update_config([this](tvl_models::Config& c) {
      c.cloud_api_base = fake_.url();
      c.cloud_token = kToken;
    });
    tavrel_lib::service::manage_store(app_, db_);
    auto endpoint = std::make_shared<tvl_cloud::endpoint::Endpoint>(tvl_cloud::endpoint::Endpoint::Options{});
    app_.manage(std::make_shared<sync::CloudAccount>(app_, std::make_shared<tvl_sync::SyncLock>(), endpoint,
                                                     std::make_shared<deep_link::DeviceLogin>()));
    bind_cloud_account_commands(dispatcher_);
  }
  ~CloudAccountCommandsTest() override { runtime_.shutdown(); }
  void SetUp() override { ASSERT_TRUE(started_); }

  // The answer's text as the page gets it.
  std::string raw(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = calls_.call(command, args);
    EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
    return answer.value_or("");
  }
  // The body of the last request to `target`.
  std::string body_sent_to(std::string_view target) const {
    std::string body;
    for (const auto& r : fake_.requests()) {
      if (r.target == target) body = r.body;
    }
    return body;
  }

  tvl_testing::CloudFake fake_;
  bool started_ = false;
  tvl_testing::TempDir dir_;
  tvl_runtime::Runtime runtime_;
  shell::App app_;
  Dispatcher dispatcher_;
  std::shared_ptr<tvl_db::Database> db_;
  std::string root_;
  test::CommandCalls calls_{dispatcher_};
};

TEST_F(CloudAccountCommandsTest, TheAnswersAreTheServicesRecordsInTheirOrder) {
  EXPECT_EQ(raw("cloud_me"), R"({"id":"acc-1","email":"ada@tvl.test","name":null})");
  EXPECT_EQ(raw("cloud_list_orgs"), R"([{"id":"o1","name":"Acme","role":"admin"}])");
  EXPECT_EQ(raw("cloud_list_devices"), R"({"devices":[],"limit":0})");
  EXPECT_EQ(raw("cloud_list_org_teams", {{"orgId", "o1"}}), "[]");
  EXPECT_EQ(calls_.error("cloud_unbind_device", {{"deviceId", "   "}}), "device_id must not be empty");
  EXPECT_EQ(calls_.error("cloud_list_org_teams", {{"orgId", " "}}), "org_id must not be empty");
  const auto started = raw("cloud_login_start");
  EXPECT_EQ(json::parse(started)["userCode"], fake_.user_codes().at(0));
  EXPECT_TRUE(started.starts_with(R"({"deviceCode":)")) << started;
  EXPECT_EQ(raw("cloud_logout"), "null");
  EXPECT_EQ(calls_.error("cloud_me"), "TVL Cloud not configured (missing token)");
}

TEST_F(CloudAccountCommandsTest, ShareGroupReadsItsGrantsAsThePagesSendThem) {
  const auto group = *db_->create_group("Team", root_);
  const std::string everyone = R"({"subject_type":"everyone","subject_id":"","level":"expand"})";
  const struct {
    json args;
    std::string body;
  } cases[] = {
      {{{"groupId", group.key}, {"orgId", "o1"}}, R"({"title":"Team","acl":[)" + everyone + "]}"},
      {{{"groupId", group.key}, {"orgId", "o1"}, {"everyoneExpand", nullptr}, {"teamId", nullptr}},
       R"({"title":"Team","acl":[)" + everyone + "]}"},
      {{{"groupId", group.key}, {"orgId", "o1"}, {"everyoneExpand", false}}, R"({"title":"Team"})"},
      {{{"groupId", group.key}, {"orgId", "o1"}, {"everyoneExpand", false}, {"teamId", " t1 "}},
       R"({"title":"Team","acl":[{"subject_type":"team","subject_id":"t1","level":"expand"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto shared = calls_.call("cloud_share_group", c.args);
    EXPECT_EQ(body_sent_to("/orgs/o1/groups"), c.body);
    // The fake grants no team: the request is what this checks, not the share.
    if (c.body.find("team") == std::string::npos) {
      ASSERT_TRUE(shared.has_value()) << shared.error();
      const auto answer = json::parse(*shared);
      EXPECT_TRUE(shared->starts_with(R"({"groupId":)")) << *shared;
      EXPECT_EQ(answer["version"], *fake_.shared_version(answer["groupId"]));
    }
  }
  EXPECT_EQ(calls_.error("cloud_share_group", {{"groupId", " "}, {"orgId", "o1"}}),
            "group_id and org_id must not be empty");
}

}  // namespace
}  // namespace tavrel_lib::commands
