// The account, sign-in, device-library and organisation routes against the
// fake: what each sends, what each takes of the answer, and what it
// refuses before sending.
#include <nlohmann/json.hpp>

#include "cloud_fixture.h"
#include "tvl_models/json/io.h"

namespace tvl_cloud {
namespace {

using tvl_cloud::test::CloudTest;
using tvl_cloud::test::kToken;
using tvl_cloud::test::ok;

TEST_F(CloudTest, TheAccountAndItsSummaryForThePages) {
  EXPECT_EQ(tvl_models::json::write_text(ok(client().me())),
            R"({"id":"acc-1","email":"ada@tvl.test","name":"Ada"})");
  struct Case {
    const char* body;
    std::string result;
  } cases[] = {
      {R"({"account":{"id":"a","email":"e","extra":[1,{"x":2}]},"more":true})",
       R"({"id":"a","email":"e","name":null})"},
      {R"({"account":{"id":"a","email":"e","name":null}})",
       R"({"id":"a","email":"e","name":null})"},
      {R"({"account":{"email":"e"}})", "Network error: decode /me failed: missing field `id`"},
      {R"({"account":{"id":7,"email":"e"}})",
       "Network error: decode /me failed: invalid type: integer `7`, expected a string"},
      {R"({"account":{"id":"a","id":"b","email":"e"}})",
       "Network error: decode /me failed: duplicate field `id`"},
      {R"({})", "Network error: decode /me failed: missing field `account`"},
      {R"({"account":{"id":"a","email":"e"}} x)",
       "Network error: decode /me failed: trailing characters"},
      {"", "Network error: decode /me failed: EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("GET /me", 200, c.body);
    auto me = client().me();
    const std::string got = me ? tvl_models::json::write_text(*me) : me.error().text();
    EXPECT_EQ(got.substr(0, c.result.size()), c.result);
  }
  fake_.clear_requests();
  EXPECT_EQ(client(std::nullopt).me().error().text(), "TVL Cloud not configured (missing token)");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudTest, TheDeviceCodeSignInStartsWithAnEmptyObject) {
  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>(kToken)}) {
    fake_.clear_requests();
    const auto started = ok(client(token).start_device_login());
    EXPECT_EQ(started.verification_url,
              "https://console.tvl.test/device?user_code=" + started.user_code);
    const auto sent = fake_.requests().at(0);
    EXPECT_EQ(sent.method + " " + sent.target, "POST /auth/device/code");
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(sent.header("content-type"), "application/json");
  }
  answer("POST /auth/device/code", 200,
         R"({"device_code":"","user_code":"","verification_url":""})");
  EXPECT_EQ(ok(client().start_device_login()), (DeviceCodeResponse{"", "", ""}));
  answer("POST /auth/device/code", 200, R"({"device_code":"d","user_code":"u"})");
  EXPECT_EQ(client().start_device_login().error().text(),
            "Network error: decode /auth/device/code failed: missing field `verification_url` at "
            "line 1 column 35");
}

TEST_F(CloudTest, RegisteringThisDevice) {
  tvl_cloud::endpoint::Endpoint endpoint({});
  // Without a token nothing is sent, and that is success.
  auto& db = store([&](tvl_models::Config& c) { c.cloud_api_base = fake_.url(); });
  EXPECT_TRUE(TvlCloudClient::register_device(db, endpoint).has_value());
  EXPECT_TRUE(fake_.requests().empty());
  // A blank token is no account.
  store([](tvl_models::Config& c) { c.cloud_token = "  "; });
  EXPECT_EQ(TvlCloudClient::register_device(db, endpoint).error().text(),
            "TVL Cloud not configured (missing token)");
  EXPECT_TRUE(fake_.requests().empty());

  struct Case {
    std::string machine_id;
    std::string device_id;
  } cases[] = {
      {"ab:cd-EF.12_x", "abcd-EF.12_x"},
      {"////  äö", "device-unknown"},
      {std::string(200, 'm'), std::string(128, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine_id);
    fake_.clear_requests();
    store([&](tvl_models::Config& config) {
      config.cloud_token = kToken;
      config.machine_id = c.machine_id;
    });
    ok(TvlCloudClient::register_device(db, endpoint));
    const auto sent = fake_.requests().at(0);
    EXPECT_EQ(sent.method + " " + sent.target, "PUT /sync/library/devices");
    EXPECT_EQ(sent.body, R"({"device_id":")" + c.device_id + R"(","machine_id":")" + c.device_id +
                             R"(","name":"Tavrel"})");
    EXPECT_EQ(sent.header("x-tvl-device-id"), c.device_id);
    EXPECT_EQ(sent.header("content-type"), "application/json");
  }
  EXPECT_EQ(fake_.device_ids(kToken),
            (std::vector<std::string>{"abcd-EF.12_x", "device-unknown", std::string(128, 'm')}));

  // The answer must be JSON, of any shape.
  struct Answer {
    int status;
    const char* body;
    const char* error;
  } answers[] = {
      {200, "{}", nullptr},
      {200, "[]", nullptr},
      {204, "", "Network error: decode /sync/library/devices failed: EOF while parsing a value"},
      {200, "ok", "Network error: decode /sync/library/devices failed: expected value"},
      {401, "", "Unauthorized (401): please sign in to TVL Cloud again"},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.body);
    answer("PUT /sync/library/devices", a.status, a.body);
    auto registered = TvlCloudClient::register_device(db, endpoint);
    if (a.error == nullptr) {
      EXPECT_TRUE(registered.has_value()) << registered.error().text();
    } else {
      ASSERT_FALSE(registered.has_value());
      EXPECT_EQ(registered.error().text().substr(0, std::string(a.error).size()), a.error);
    }
  }
}

TEST_F(CloudTest, ListingAndUnbindingDevices) {
  const auto cloud = std::move(client()).with_device_id("dev-1");
  EXPECT_EQ(tvl_models::json::write_text(ok(cloud.list_devices())), R"({"devices":[],"limit":0})");
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {"{}", R"({"devices":[],"limit":0})"},
      {R"({"devices":[{"device_id":"a"},{"device_id":"b","machine_id":"m","name":"n","last_seen":5,"x":1}]})",
       R"({"devices":[{"device_id":"a","machine_id":null,"name":null,"last_seen":null},)"
       R"({"device_id":"b","machine_id":"m","name":"n","last_seen":5}],"limit":0})"},
      {R"({"devices":[{"machine_id":"m"}]})",
       "Network error: decode /sync/library/devices failed: missing field `device_id`"},
      {R"({"devices":[{"device_id":"a","last_seen":"5"}]})",
       "Network error: decode /sync/library/devices failed: invalid type: string \"5\", expected "
       "i64"},
      {R"({"devices":null})",
       "Network error: decode /sync/library/devices failed: invalid type: null, expected a "
       "sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("GET /sync/library/devices", 200, c.body);
    auto list = cloud.list_devices();
    const std::string got = list ? tvl_models::json::write_text(*list) : list.error().text();
    EXPECT_EQ(got.substr(0, std::string(c.result).size()), c.result);
  }
  fake_.clear_faults();

  tvl_cloud::endpoint::Endpoint endpoint({});
  auto& db = store([&](tvl_models::Config& c) {
    c.cloud_token = kToken;
    c.cloud_api_base = fake_.url();
  });
  ok(TvlCloudClient::register_device(db, endpoint));
  ok(cloud.unbind_device("machine-1"));
  EXPECT_TRUE(fake_.device_ids(kToken).empty());
  EXPECT_EQ(seen().back(), "DELETE /sync/library/devices/machine-1");
  EXPECT_EQ(cloud.unbind_device("machine-1").error().text(),
            "API error 404 Some(\"not_found\"): no such device");

  fake_.clear_requests();
  EXPECT_EQ(cloud.unbind_device("a/b").error().text(), "Invalid id: a/b");
  EXPECT_EQ(cloud.unbind_device("..").error().text(), "Invalid id: ..");
  EXPECT_EQ(client(std::nullopt).unbind_device("a/b").error().text(),
            "TVL Cloud not configured (missing token)");
  EXPECT_EQ(client(std::nullopt).list_devices().error().text(),
            "TVL Cloud not configured (missing token)");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(client("other-token").list_devices().error().kind, CloudError::Kind::Unauthorized);
}

TEST_F(CloudTest, OrganisationsAndTheirTeams) {
  fake_.add_org("org-1", "Acme", {{kToken, "admin"}});
  fake_.add_org("org-2", "Other", {{"someone-else", "member"}});
  fake_.add_team("org-1", "team-1", "Writers", {kToken});
  fake_.add_team("org-1", "team-2", "Editors", {});
  const auto cloud = client();
  EXPECT_EQ(ok(cloud.list_orgs()), (std::vector<CloudOrg>{{"org-1", "Acme", "admin"}}));
  EXPECT_EQ(tvl_models::json::write_text(ok(cloud.list_org_teams("org-1"))),
            R"([{"id":"team-1","name":"Writers"},{"id":"team-2","name":"Editors"}])");
  EXPECT_EQ(cloud.list_org_teams("org-2").error().text(),
            "Forbidden (403): not a member of this organisation");
  EXPECT_EQ(seen().back(), "GET /orgs/org-2/teams");

  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {R"({"orgs":[]})", "[]"},
      {R"({"orgs":[{"id":"o","name":"n"},{"id":"p","name":"q","role":null,"x":1}],"y":2})",
       R"([{"id":"o","name":"n","role":null},{"id":"p","name":"q","role":null}])"},
      {R"({"orgs":[{"id":"o"}]})", "Network error: decode /me/orgs failed: missing field `name`"},
      {R"({})", "Network error: decode /me/orgs failed: missing field `orgs`"},
      {R"({"orgs":null})",
       "Network error: decode /me/orgs failed: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer("GET /me/orgs", 200, c.body);
    auto orgs = cloud.list_orgs();
    const std::string got = orgs ? tvl_models::json::write_text(*orgs) : orgs.error().text();
    EXPECT_EQ(got.substr(0, std::string(c.result).size()), c.result);
  }
  answer("GET /orgs/{id}/teams", 200, R"({"teams":[{"name":"x"}]})");
  EXPECT_EQ(cloud.list_org_teams("org-1").error().text().substr(0, 60),
            std::string("Network error: decode /orgs/org-1/teams failed: missing field `id`")
                .substr(0, 60));

  fake_.clear_requests();
  for (const std::string& id : {std::string(), std::string(129, 'o'), std::string("a/b"),
                                std::string("a b"), std::string("."), std::string("..")}) {
    EXPECT_EQ(cloud.list_org_teams(id).error().text(), "Invalid id: " + id);
  }
  EXPECT_EQ(client(std::nullopt).list_org_teams("a/b").error().text(),
            "TVL Cloud not configured (missing token)");
  EXPECT_EQ(client(std::nullopt).list_orgs().error().text(),
            "TVL Cloud not configured (missing token)");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace tvl_cloud
