// The service's refusals as the client reports them: every status of the
// table over real HTTP from the fake, the finer points of reading an error
// body, and each error's text.
#include <atomic>
#include <string>

#include "cloud_fixture.h"
#include "tvl_cloud/error.h"
#include "tvl_testing/loopback_server.h"

namespace tvl_cloud {
namespace {

using tvl_cloud::test::CloudTest;

TEST(CloudErrorText, EachKindSaysWhatHappened) {
  struct Case {
    CloudError error;
    std::string text;
  } cases[] = {
      {CloudError::not_configured(), "TVL Cloud not configured (missing token)"},
      {CloudError::unauthorized(), "Unauthorized (401): please sign in to TVL Cloud again"},
      {CloudError::forbidden("no"), "Forbidden (403): no"},
      {CloudError::payload_too_large("big"), "Payload too large (413): big"},
      {CloudError::version_conflict(-1), "Version conflict (409): server current version is -1"},
      {CloudError::rate_limited(), "Rate limited (429): TVL Cloud quota exceeded, try again later"},
      {CloudError::network("timed out"), "Network error: timed out"},
      {CloudError::api(404, std::nullopt, "Not Found"), "API error 404 None: Not Found"},
      {CloudError::api(503, "db_down", "later"), "API error 503 Some(\"db_down\"): later"},
      {CloudError::api(0, "a\"b\\c\nd\x01", "m"), "API error 0 Some(\"a\\\"b\\\\c\\nd\\u{1}\"): m"},
      {CloudError::invalid_url(""), "Invalid URL: "},
      {CloudError::invalid_id("a/b"), "Invalid id: a/b"},
      {CloudError::json("trailing characters at line 1 column 3"),
       "JSON error: trailing characters at line 1 column 3"},
      {CloudError::from(tvl_db::DbError::store("disk full")),
       "Database error: " + tvl_db::DbError::store("disk full").text()},
      {CloudError::no_api_base(), "TVL Cloud not configured (no API base: set cloudApiBase)"},
      {CloudError::invalid_token(),
       "Invalid token: it holds a control character; sign in to TVL Cloud again"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// The status table, through the client's real requests: the service's
// answer to /me replaced by each refusal in turn.
TEST_F(CloudTest, EachRefusalOfTheServiceBecomesItsError) {
  const std::string html =
      "<!doctype html><html><head><title>502 Bad Gateway</title></head><body>" +
      std::string(5000, 'x') + "</body></html>";
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {401, R"({"code":"expired","message":"token expired"})",
       "Unauthorized (401): please sign in to TVL Cloud again"},
      {401, "", "Unauthorized (401): please sign in to TVL Cloud again"},
      {403, R"({"code":"not_member","message":"not in this organisation"})",
       "Forbidden (403): not in this organisation"},
      {403, "", "Forbidden (403): 403 Forbidden"},
      {409, R"({"code":"version_conflict","current_version":12})",
       "Version conflict (409): server current version is 12"},
      {409, R"({"current_version":12})", "Version conflict (409): server current version is 12"},
      {409, R"({"code":"version_conflict"})",
       "Version conflict (409): server current version is -1"},
      {409, R"({"code":"version_conflict","current_version":"12"})",
       "Version conflict (409): server current version is -1"},
      {409, R"({"code":"moved_to_org","message":"moved"})",
       "API error 409 Some(\"moved_to_org\"): moved"},
      {409, R"({"code":"locked","current_version":3})",
       "API error 409 Some(\"locked\"): {\"code\":\"locked\",\"current_version\":3}"},
      {409, "", "API error 409 None: 409 Conflict"},
      {413, R"({"code":"too_big","message":""})",
       "Payload too large (413): {\"code\":\"too_big\",\"message\":\"\"}"},
      {413, "", "Payload too large (413): 413 Content Too Large"},
      {429, R"({"message":"slow down"})",
       "Rate limited (429): TVL Cloud quota exceeded, try again later"},
      {404, "no such thing", "API error 404 None: no such thing"},
      {404, "", "API error 404 None: 404 Not Found"},
      {502, html, "API error 502 None: " + html.substr(0, 200)},
      {500, R"({"code":"db_down","message":"database down"})",
       "API error 500 Some(\"db_down\"): database down"},
      {500, "", "API error 500 None: 500 Internal Server Error"},
  };
  const auto cloud = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    answer("GET /me", c.status, c.body, c.body.starts_with("{") ? "application/json" : "text/html");
    auto me = cloud.me();
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().text(), c.text);
  }
}

// What an error body may hold, read without the network.
TEST(CheckResponse, TheMessageComesFromTheBodyTheTextOrTheStatus) {
  const std::string cyrillic_300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "ж";
    return s;
  }();
  std::string cyrillic_200;
  for (int i = 0; i < 200; ++i) cyrillic_200 += "ж";
  struct Case {
    long status;
    std::string body;
    CloudError error;
  } cases[] = {
      // Not the service's error object: no code, the text itself.
      {400, R"("just a string")", CloudError::api(400, std::nullopt, R"("just a string")")},
      {400, "42", CloudError::api(400, std::nullopt, "42")},
      {400, "null", CloudError::api(400, std::nullopt, "null")},
      {400, R"(["c","m"])", CloudError::api(400, std::nullopt, R"(["c","m"])")},
      {400, R"({"code":7,"message":"m"})",
       CloudError::api(400, std::nullopt, R"({"code":7,"message":"m"})")},
      {400, R"({"code":"a","code":"b"})",
       CloudError::api(400, std::nullopt, R"({"code":"a","code":"b"})")},
      // A null member is an absent one; an empty message gives way to the text.
      {400, R"({"code":null,"message":"m"})", CloudError::api(400, std::nullopt, "m")},
      {400, R"({"code":"c","message":""})",
       CloudError::api(400, "c", R"({"code":"c","message":""})")},
      // Characters, not bytes; bytes that are not UTF-8 shown as U+FFFD.
      {400, cyrillic_300, CloudError::api(400, std::nullopt, cyrillic_200)},
      {400, "bad \xff byte", CloudError::api(400, std::nullopt, "bad \xEF\xBF\xBD byte")},
      // Statuses the client never sends here still get their error.
      {302, "", CloudError::api(302, std::nullopt, "302 Found")},
      {599, "", CloudError::api(599, std::nullopt, "599 <unknown status code>")},
      {403, R"({"code":"x","message":"m"})", CloudError::forbidden("m")},
      {409, R"({"code":"version_conflict","current_version":2.5})",
       CloudError::version_conflict(-1)},
      {409, R"({"current_version":null})",
       CloudError::api(409, std::nullopt, R"({"current_version":null})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(check_response(c.status, c.body), c.error);
  }
}

// A refusal whose body breaks off is still that refusal; one whose body
// never ends is read no further than its first 64 KiB.
TEST(CheckResponse, ABrokenOrEndlessRefusalKeepsItsStatus) {
  tvl_testing::LoopbackServer server;
  server.server().Get("/me", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content_provider(1000, "text/plain",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("partial", 7);
                               return false;
                             });
  });
  server.server().Get("/orgs/big/teams", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      const std::string block(16 << 10, 'z');
      sink.write(block.data(), block.size());
      return true;  // for ever
    });
  });
  ASSERT_TRUE(server.start());
  const auto cloud =
      tvl_cloud::test::ok(TvlCloudClient::create(tvl_cloud::test::test_endpoints(), server.url(), "t"));
  auto broken = cloud.me();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "API error 500 None: 500 Internal Server Error");
  auto endless = cloud.list_org_teams("big");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().text(), "API error 503 None: " + std::string(200, 'z'));
}

// A success is read within its cap: an answer past it fails the request
// once the cap is reached, naming the cap, rather than filling memory.
TEST_F(CloudTest, ASuccessPastItsCapFailsNamingTheCap) {
  fake_.inject("GET /sync/library/devices",
               {.status = 200, .body = R"({"devices":[)", .filler = TvlCloudClient::kAnswerCap});
  auto endless = client().list_devices();
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().text(), "Network error: response body larger than 67108864 bytes");
  // At the cap it is read whole, and only then found to be no listing.
  fake_.inject("GET /sync/library/devices",
               {.status = 200, .body = R"({"devices":[)", .filler = TvlCloudClient::kAnswerCap - 12});
  auto whole = client().list_devices();
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(whole.error().text().starts_with("Network error: decode /sync/library/devices failed: "))
      << whole.error().text().substr(0, 200);
}

// The service may move a route within its own origin, and the request goes
// there again with its body; a move elsewhere sends the other server
// nothing, and the error names where it led.
TEST_F(CloudTest, ARedirectIsFollowedOnlyWithinTheServicesOrigin) {
  tvl_testing::LoopbackServer other;
  std::atomic<int> reached{0};
  other.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content(R"({"devices":[]})", "application/json");
  });
  other.server().Put(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(other.start());
  fake_.inject("GET /sync/library/devices",
               {.status = 302, .headers = {{"Location", other.url("/sync/library/devices?t=1")}}});
  auto listed = client().list_devices();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().text(),
            "Network error: redirect to another origin refused: " + other.url("/sync/library/devices"));
  fake_.inject("PUT /sync/me/groups/{id}", {.status = 307, .headers = {{"Location", other.url("/g")}}, .times = 1});
  auto put = client().put_personal_group("g1", "Work", std::nullopt);
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().text(), "Network error: redirect to another origin refused: " + other.url("/g"));
  EXPECT_EQ(reached.load(), 0);

  // Within the origin: the PUT again, its body whole.
  fake_.inject("PUT /sync/me/groups/{id}", {.status = 307, .headers = {{"Location", "/sync/me/groups/g2"}}, .times = 1});
  fake_.clear_requests();
  auto moved = client().put_personal_group("g1", "Work", std::nullopt);
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].path, "/sync/me/groups/g2");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_NE(requests[1].body.find("\"Work\""), std::string::npos);
  EXPECT_EQ(requests[1].header("authorization"), requests[0].header("authorization"));
}

}  // namespace
}  // namespace tvl_cloud
