// The client itself: what base and token it takes, the ids it lets into a
// path, the headers of every request, the client built from the settings,
// and its connections.
#include "tvl_cloud/client.h"

#include "cloud_fixture.h"

namespace tvl_cloud {
namespace {

using tvl_cloud::test::CloudTest;
using tvl_cloud::test::kToken;
using tvl_cloud::test::ok;
using tvl_cloud::test::test_endpoints;

TEST(ClientCreate, TheBaseItTakesAndTheOnesItRefuses) {
  struct Case {
    std::optional<std::string> base;
    std::string api_base_or_error;
  } cases[] = {
      {std::nullopt, "https://api.tvl.test"},
      {" \t ", "https://api.tvl.test"},
      {"https://eu.tvl.test/v2///", "https://eu.tvl.test/v2"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"///", "Invalid URL: "},
      {"https://", "Invalid URL: https:"},
      {"HTTPS://eu.tvl.test", "Invalid URL: HTTPS://eu.tvl.test"},
      {"ftp://eu.tvl.test/", "Invalid URL: ftp://eu.tvl.test"},
      {"eu.tvl.test", "Invalid URL: eu.tvl.test"},
      // The token and the library must not travel in the clear.
      {"http://eu.tvl.test",
       "Invalid URL: http://eu.tvl.test (plain http is allowed only to this machine; use https)"},
      {"http://127.0.0.1.evil.test",
       "Invalid URL: http://127.0.0.1.evil.test (plain http is allowed only to this machine; use "
       "https)"},
      {"http://127.0.0.1@evil.test",
       "Invalid URL: http://127.0.0.1@evil.test (plain http is allowed only to this machine; use "
       "https)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.value_or("(none)"));
    auto client = TvlCloudClient::create(test_endpoints(), c.base, "t");
    EXPECT_EQ(client ? client->api_base() : client.error().text(), c.api_base_or_error);
  }
  // A build that names no service needs an override.
  auto nothing = TvlCloudClient::create({}, std::nullopt, "t");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().text(), "TVL Cloud not configured (no API base: set cloudApiBase)");
}

TEST(ClientCreate, TheTokenIsTrimmedDroppedWhenBlankAndRefusedWithAControlCharacter) {
  const auto token_of = [](const std::string& token) {
    return ok(TvlCloudClient::create(test_endpoints(), std::nullopt, token)).token();
  };
  EXPECT_EQ(token_of("  abc \n"), "abc");
  EXPECT_EQ(token_of(" \t "), std::nullopt);
  EXPECT_EQ(token_of("a\tb"), "a\tb");
  for (const std::string& bad :
       {std::string("ab\x01"
                    "c"),
        std::string("ab\x7f"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto refused = TvlCloudClient::create(test_endpoints(), std::nullopt, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(),
              "Invalid token: it holds a control character; sign in to TVL Cloud again");
  }
}

TEST(ClientValidateId, OnlyIdsThatNeedNoEscapingAndClimbNowhere) {
  const std::string letters_128(128, 'a');
  for (const std::string& id :
       {letters_128, std::string("a.b"), std::string("..."), std::string("A-z_9.0")}) {
    EXPECT_TRUE(TvlCloudClient::validate_id(id).has_value()) << id;
  }
  for (const std::string& id :
       {std::string(), std::string(129, 'a'), std::string("a/b"), std::string("a b"),
        std::string("a%2f"), std::string("ä"), std::string("."), std::string("..")}) {
    auto refused = TvlCloudClient::validate_id(id);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error().text(), "Invalid id: " + id);
  }
}

TEST_F(CloudTest, EveryRequestCarriesTheTokenTheProgramAndTheDevice) {
  ok(std::move(client()).with_device_id("dev-1").me());
  ok(client(std::nullopt).start_device_login());
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[0].header("user-agent"), "Tavrel/2.0");
  EXPECT_EQ(requests[0].header("x-tvl-device-id"), "dev-1");
  EXPECT_FALSE(requests[1].header("authorization"));
  EXPECT_EQ(requests[1].header("user-agent"), "Tavrel/2.0");
  EXPECT_FALSE(requests[1].header("x-tvl-device-id"));
}

// A redirect to another server (another port here) is not followed: the
// account's token and data go nowhere else, and the error names where the
// service pointed.
TEST_F(CloudTest, ARedirectElsewhereIsNotFollowed) {
  tvl_testing::CloudFake elsewhere;
  elsewhere.add_account(kToken, {"acc-1", "ada@tvl.test", std::nullopt});
  ASSERT_TRUE(elsewhere.start());
  fake_.inject("GET /me", {.status = 307, .headers = {{"Location", elsewhere.url("/me")}}});
  auto me = client().me();
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().text(), "Network error: redirect to another origin refused: " + elsewhere.url("/me"));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(CloudTest, TheClientFromTheSettings) {
  tvl_cloud::endpoint::Endpoint endpoint({.endpoints = test_endpoints()});
  // No token: nothing starts, nothing is probed or sent.
  auto& none = store([&](tvl_models::Config& c) { c.cloud_api_base = fake_.url(); });
  auto missing = client_from_config(none, endpoint);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "TVL Cloud not configured (missing token)");

  // A blank token builds a client without one, which the account's routes
  // refuse before sending.
  auto& blank = store([&](tvl_models::Config& c) { c.cloud_token = "   "; });
  auto without = ok(client_from_config(blank, endpoint));
  EXPECT_EQ(without.token(), std::nullopt);
  EXPECT_EQ(without.me().error().text(), "TVL Cloud not configured (missing token)");
  EXPECT_TRUE(fake_.requests().empty());

  auto& signed_in = store([&](tvl_models::Config& c) {
    c.cloud_token = kToken;
    c.cloud_api_base = fake_.url("/");
    c.machine_id = "Mac:Book/42 ü";
  });
  auto cloud = ok(client_from_config(signed_in, endpoint));
  EXPECT_EQ(cloud.api_base(), fake_.url());
  EXPECT_EQ(ok(cloud.me()), (CloudMe{"acc-1", "ada@tvl.test", "Ada"}));
  EXPECT_EQ(fake_.requests().at(0).header("x-tvl-device-id"), "MacBook42");

  auto& mended = store([&](tvl_models::Config& c) { c.cloud_token = "tok\x01"; });
  EXPECT_EQ(client_from_config(mended, endpoint).error().kind, CloudError::Kind::InvalidToken);
}

TEST_F(CloudTest, OneClientKeepsItsConnections) {
  const auto cloud = client();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(cloud.list_devices().has_value());
  EXPECT_LE(fake_.connections(), 6u);
  EXPECT_GE(fake_.connections(), 1u);
}

}  // namespace
}  // namespace tvl_cloud
