// The model list of each provider style against a fake provider on
// 127.0.0.1: the addresses tried, the credentials sent, the answer shapes
// read and every failure text.
#include "tavrel_lib/ai/models.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_provider.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scripted_http_server.h"

namespace tavrel_lib::ai {
namespace {

using testing::CannedAnswer;
using testing::FakeProvider;
using Ids = std::vector<std::string>;

constexpr const char* kModelsKey = "sk-models-key-42";
constexpr const char* kTwoModels = R"({"object":"list","data":[{"id":"gpt-b"},{"id":"gpt-a"}]})";

TEST(AiModelIds, ReadCleanedSortedAndCut) {
  struct Case {
    const char* answer;
    Ids want;
  };
  const std::string long_id(201, 'x');
  const std::string longest_id(200, 'y');
  const Case cases[] = {
      {R"({"data":["b","a","a"," models/c "]})", {"a", "b", "c"}},
      {R"({"data":[{"id":"d"},{"name":"skipped"},7],"models":[{"name":"models/g","id":"x"},{"id":"e"},"plain"]})",
       {"d", "e", "g"}},
      {R"({"models":[{"name":"models/"},{"name":""},{"name":"  "}]})", {}},
      {R"({"object":"list"})", {}},
      {R"([1,2])", {}},
      {R"({"data":{"id":"a"}})", {}},
      {R"({"data":["models/models/a","B","a"]})", {"B", "a", "models/a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_model_ids(nlohmann::json::parse(c.answer)), c.want) << c.answer;
  EXPECT_EQ(parse_model_ids(nlohmann::json{{"data", {long_id, longest_id}}}), Ids{longest_id});

  nlohmann::json many{{"data", nlohmann::json::array()}};
  for (int i = 349; i >= 0; --i) many["data"].push_back(fmt::format("m{:03}", i));
  const auto ids = parse_model_ids(many);
  ASSERT_EQ(ids.size(), 300U);
  EXPECT_EQ(ids.front(), "m000");
  EXPECT_EQ(ids.back(), "m299");
}

TEST(AiModelIds, CandidateAddresses) {
  struct Case {
    std::string style;
    std::string base;
    Ids want;
  };
  const Case cases[] = {
      {"google", "https://g.test/v1beta", {"https://g.test/v1beta/models"}},
      {"anthropic", "https://api.anthropic.com", {"https://api.anthropic.com/v1/models"}},
      {"anthropic", "https://api.anthropic.com/v1", {"https://api.anthropic.com/v1/models"}},
      {"anthropic", "https://gw.test", {"https://gw.test/models", "https://gw.test/v1/models"}},
      {"azure",
       "https://a.test",
       {"https://a.test/models", "https://a.test/v1/models",
        "https://a.test/openai/models?api-version=2024-06-01"}},
      {"custom", "https://c.test/api/v1", {"https://c.test/api/v1/models"}},
      {"openai",
       "https://o.test/api",
       {"https://o.test/api/models", "https://o.test/api/v1/models"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_list_urls(c.style, c.base), c.want) << c.style << " " << c.base;

  EXPECT_EQ(with_google_api_key("https://g.test/models", "a b&c=d").value(),
            "https://g.test/models?key=a+b%26c%3Dd");
  EXPECT_EQ(with_google_api_key("https://g.test/models?x=1", "k").value(),
            "https://g.test/models?x=1&key=k");
  EXPECT_EQ(with_google_api_key("http://[zz/models", "k").error(), "Invalid models URL.");
}

class AiModelList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.start()); }
  std::expected<Ids, std::string> list(std::string style, std::string path,
                                       std::optional<std::string> key = kModelsKey) {
    return list_ai_models(style, key, fake_.url(path));
  }
  FakeProvider fake_;
};

TEST_F(AiModelList, EachStyleAtItsAddressWithItsCredentials) {
  fake_.answer("/v1/models", {200, kTwoModels});
  fake_.answer("/anthropic.com/v1/models", {200, R"({"data":[{"id":"claude-x","type":"model"}]})"});
  fake_.answer("/v1beta/models",
               {200, R"({"models":[{"name":"models/gemini-1"},{"name":"models/gemini-0"}]})"});
  struct Case {
    std::string style;
    std::string path;
    Ids want;
    std::vector<std::string> paths_tried;
  };
  const Case cases[] = {
      {" OpenAI ", "/v1/", {"gpt-a", "gpt-b"}, {"/v1/models"}},
      {"custom", "", {"gpt-a", "gpt-b"}, {"/models", "/v1/models"}},
      {"azure", "/az", {"azure-1"}, {"/az/models", "/az/v1/models", "/az/openai/models"}},
      {"anthropic", "/anthropic.com", {"claude-x"}, {"/anthropic.com/v1/models"}},
      {"google", "/v1beta", {"gemini-0", "gemini-1"}, {"/v1beta/models"}},
  };
  fake_.answer("/az/models", {405, "no"});
  fake_.answer("/az/openai/models", {200, R"({"data":[{"id":"azure-1"}]})"});
  for (const auto& c : cases) {
    const auto before = fake_.requests().size();
    const auto ids = list(c.style, c.path);
    ASSERT_TRUE(ids) << c.style << ": " << ids.error();
    EXPECT_EQ(*ids, c.want) << c.style;
    const auto requests = fake_.requests();
    std::vector<std::string> paths;
    for (auto i = before; i < requests.size(); ++i) paths.push_back(requests[i].path);
    EXPECT_EQ(paths, c.paths_tried) << c.style;
    const auto& last = requests.back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.header("Accept"), "application/json");
    EXPECT_TRUE(last.header("User-Agent").starts_with("Tavrel/"));
    if (c.style == "google") {
      EXPECT_FALSE(last.has_header("Authorization"));
      EXPECT_EQ(last.params, (std::multimap<std::string, std::string>{{"key", kModelsKey}}));
    } else if (c.style == "anthropic") {
      EXPECT_FALSE(last.has_header("Authorization"));
      EXPECT_EQ(last.header("x-api-key"), kModelsKey);
      EXPECT_EQ(last.header("anthropic-version"), "2023-06-01");
    } else {
      EXPECT_EQ(last.header("Authorization"), std::string("Bearer ") + kModelsKey) << c.style;
      EXPECT_TRUE(last.params.empty() || c.style == "azure");
    }
  }
  const auto requests = fake_.requests();
  const auto azure = std::ranges::find(requests, std::string("/az/openai/models"),
                                       &testing::RecordedRequest::path);
  ASSERT_NE(azure, requests.end());
  const auto version = azure->params.find("api-version");
  ASSERT_NE(version, azure->params.end());
  EXPECT_EQ(version->second, "2024-06-01");
}

TEST_F(AiModelList, FailuresAsTheUserReadsThem) {
  fake_.answer("/denied/models", {401, R"({"error":"bad key"})"});
  fake_.answer("/denied/v1/models", {200, kTwoModels});
  fake_.answer("/long/models", {500, std::string(300, 'e') + "\xff", "text/plain"});
  fake_.answer("/bad/v1/models", {200, "<html>", "text/html"});
  fake_.answer("/empty/v1/models", {200, R"({"object":"list"})"});
  fake_.answer("/moved/v1/models", {302, "", "text/plain", {}, "/v1/models"});
  fake_.answer("/v1/models", {200, kTwoModels});
  fake_.answer("/bad-utf8/v1/models", {404, "gone \xc3", "text/plain"});
  struct Case {
    std::string style;
    std::string path;
    std::optional<std::string> key;
    std::string want;  // the error, or "n ids"
  };
  const Case cases[] = {
      {"openai", "/denied", kModelsKey, R"(Failed to list models (401): {"error":"bad key"})"},
      {"openai", "/nothing", kModelsKey,
       R"(Failed to list models (404): {"error":{"message":"not here"}})"},
      {"openai", "/long", kModelsKey, "Failed to list models (500): " + std::string(280, 'e')},
      {"openai", "/bad", kModelsKey, "The models response was not valid JSON."},
      {"openai", "/empty", kModelsKey, "0 ids"},
      {"openai", "/moved", kModelsKey, "Failed to list models (302): "},
      {"openai", "/bad-utf8", kModelsKey, "Failed to list models (404): gone \xef\xbf\xbd"},
      {"mistral", "", kModelsKey, "Unknown AI provider."},
      {"openai", "", std::nullopt, "API key is not configured."},
      {"openai", "", " \t", "API key is not configured."},
      {"openai", "", std::string(8193, 'k'), "API key is too long."},
  };
  for (const auto& c : cases) {
    const auto got = list(c.style, c.path, c.key);
    EXPECT_EQ(got ? std::to_string(got->size()) + " ids" : got.error(), c.want)
        << c.style << " " << c.path;
  }
  EXPECT_EQ(list_ai_models("openai", kModelsKey, std::string("ftp://x.test")).error(),
            "Base URL must be http or https.");
  // A key goes over https or to this machine only, as the speech key does:
  // refused before anything is sent, whatever the style.
  const std::size_t sent = fake_.requests().size();
  for (const char* style : {"openai", "custom", "azure", "anthropic", "google"}) {
    for (const char* base : {"http://192.0.2.7:9/v1", "http://models.example/v1"}) {
      EXPECT_EQ(list_ai_models(style, kModelsKey, std::string(base)).error(),
                "an API key is sent only over https or to this machine")
          << style << " " << base;
    }
  }
  EXPECT_EQ(fake_.requests().size(), sent);
  for (const auto& request : fake_.requests()) {
    EXPECT_NE(request.path, "/denied/v1/models") << "a 401 ends the list";
  }
}

// The longest key allowed makes a header line longer than the usual fake
// reads; a server that reads any length shows it arrives whole.
TEST(AiModelListKeys, TheLongestKeyIsSentWhole) {
  tvl_testing::ScriptedHttpServer server([](const tvl_testing::ScriptedRequest&) {
    return tvl_testing::ScriptedAnswer{200, {}, kTwoModels};
  });
  const std::string key(kMaxApiKeyBytes, 'k');
  const auto ids = list_ai_models("openai", " " + key + "\n", server.url("/v1"));
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (Ids{"gpt-a", "gpt-b"}));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer " + key);
  EXPECT_EQ(list_ai_models("openai", key + "k", server.url("/v1")).error(), "API key is too long.");
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(AiModelList, NoKeyInErrorsOrLogs) {
  tvl_testing::LogCapture logs;
  fake_.answer("/v1beta/models",
               {403, std::string(R"({"error":"API key )") + kModelsKey + R"( not valid"})"});
  const auto google = list("google", "/v1beta");
  ASSERT_FALSE(google);
  EXPECT_EQ(google.error(),
            R"(Failed to list models (403): {"error":"API key [redacted] not valid"})");
  std::string address;
  {
    FakeProvider gone;
    ASSERT_TRUE(gone.start());
    address = gone.url("/v1beta");
  }
  const auto refused = list_ai_models("google", kModelsKey, address);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Request failed: ")) << refused.error();
  EXPECT_EQ(refused.error().find(kModelsKey), std::string::npos) << refused.error();
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kModelsKey), std::string::npos) << line;
}

}  // namespace
}  // namespace tavrel_lib::ai
