// Requests to a provider against a fake one on 127.0.0.1: the body and the
// headers as sent, every failure text, the addresses and credentials of the
// model lists, and the joining of streamed fragments.
#include "tavrel_lib/ai/provider.h"

#include <gtest/gtest.h>

#include "fake_provider.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::ai {
namespace {

using testing::CannedAnswer;
using testing::FakeProvider;

constexpr const char* kKey = "sk-test-0123456789abcdef";

tvl_models::AiProviderConfig provider_at(std::optional<std::string> endpoint,
                                         std::string kind = "openai") {
  tvl_models::AiProviderConfig p;
  p.id = "p";
  p.provider = std::move(kind);
  p.api_key = kKey;
  p.endpoint = std::move(endpoint);
  return p;
}

std::vector<OpenAIMessage> hello() {
  OpenAIMessage m;
  m.role = "user";
  m.content = "Hello";
  return {m};
}

TEST(AiEndpoint, NormalisedOrRefused) {
  struct Case {
    std::string kind;
    std::optional<std::string> endpoint;
    std::string want;
  };
  const Case cases[] = {
      {"openai", "  https://example.test/api/v1/ \n", "https://example.test/api/v1"},
      {"openai", "http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"openai", std::nullopt, "https://api.openai.com/v1"},
      {"custom", "   ", "https://api.openai.com/v1"},
      {"google", "", "https://generativelanguage.googleapis.com/v1beta"},
      {"anthropic", std::nullopt, "https://api.anthropic.com"},
      {"openai", "ftp://example.test", "Base URL must be http or https."},
      {"openai", "///", "Invalid Base URL."},
      {"openai", "example.test/v1", "Invalid Base URL."},
      {"openai", "http://", "Invalid Base URL."},
      {"openai", "https://:8080/v1", "Base URL is missing a host."},
  };
  for (const auto& c : cases) {
    const auto base = normalize_ai_endpoint(c.kind, c.endpoint);
    EXPECT_EQ(base ? *base : base.error(), c.want)
        << c.kind << " " << c.endpoint.value_or("(none)");
  }
}

TEST(AiModelListAddresses, CandidatesAndCredentials) {
  using Urls = std::vector<std::string>;
  EXPECT_EQ(openai_model_list_candidates("http://h/v1"), Urls{"http://h/v1/models"});
  EXPECT_EQ(openai_model_list_candidates("http://h"),
            (Urls{"http://h/models", "http://h/v1/models"}));
  EXPECT_EQ(openai_model_list_candidates("http://h/v1/x"), Urls{"http://h/v1/x/models"});

  struct Case {
    std::string kind;
    std::string base;
    tvl_http::Headers want;
  };
  const Case cases[] = {
      {"anthropic",
       "https://api.anthropic.com",
       {{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}}},
      {"anthropic", "https://gateway.test", {{"Authorization", "Bearer k"}}},
      {"google", "https://generativelanguage.googleapis.com/v1beta", {}},
      {"Google",
       "https://generativelanguage.googleapis.com/v1beta",
       {{"Authorization", "Bearer k"}}},
      {"azure", "https://x.test", {{"Authorization", "Bearer k"}}},
  };
  for (const auto& c : cases) {
    tvl_http::Request request;
    apply_list_models_auth(request, c.kind, c.base, "k");
    EXPECT_EQ(request.headers, c.want) << c.kind << " " << c.base;
  }
}

TEST(AiStreamFragments, JoinedOnceEach) {
  struct Case {
    std::string target;
    std::string fragment;
    std::string want;
  };
  const Case cases[] = {
      {"", "abc", "abc"},     {"abc", "abcdef", "abcdef"},
      {"abc", "bc", "abcbc"}, {"abc", "d", "abcd"},
      {"aa", "a", "aaa"},     {"abc", "", "abc"},
      {"abc", "abc", "abc"},  {R"({"a":{"b":1})", "}", R"({"a":{"b":1}})"},
  };
  for (const auto& c : cases) {
    std::string target = c.target;
    append_stream_fragment(target, c.fragment);
    EXPECT_EQ(target, c.want) << c.target << " + " << c.fragment;
  }
  std::string arguments;
  for (const char* piece : {R"({"q":)", R"("x",)", R"("n":{"m":1)", "}", "}"})
    append_stream_fragment(arguments, piece);
  EXPECT_EQ(arguments, R"({"q":"x","n":{"m":1}})");
}

class AiChatRequest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.start()); }
  FakeProvider fake_;
};

TEST_F(AiChatRequest, SendsTheBodyAndHeadersToTheProvider) {
  fake_.answer(
      "/v1/chat/completions",
      {200,
       R"({"choices":[{"message":{"role":"assistant","content":"Hi there","reasoning_content":"r"}},)"
       R"({"message":{"role":"assistant","content":"second"}}]})"});
  const auto tools = nlohmann::json::parse(R"([{"type":"function","function":{"name":"t"}}])");
  const auto answer =
      openai_chat_completion(provider_at(fake_.url("/v1///")), hello(), tools, kChatTimeout);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (OpenAICompletion{"Hi there", std::nullopt}));

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Hello"}],)"
            R"("tools":[{"function":{"name":"t"},"type":"function"}],"tool_choice":"auto"})");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].headers.count("Content-Type"), 1U);
  EXPECT_TRUE(requests[0].header("User-Agent").starts_with("Tavrel/"))
      << requests[0].header("User-Agent");

  auto empty_model = provider_at(fake_.url("/v1"));
  empty_model.model = "";
  ASSERT_TRUE(openai_chat_completion(empty_model, hello(), std::nullopt, kChatTimeout));
  EXPECT_EQ(fake_.requests()[1].body,
            R"({"model":"","messages":[{"role":"user","content":"Hello"}]})");
}

TEST_F(AiChatRequest, AnswersAndFailuresAsTheUserReadsThem) {
  const std::string html = "  <html>" + std::string(1000, 'x') + "</html>";
  struct Case {
    const char* name;
    CannedAnswer answer;
    std::string want;  // "content|number of tool calls", or the error text
  };
  const Case cases[] = {
      {"error object on 401",
       {401, R"({"error":{"message":"Invalid API key"}})"},
       "Invalid API key"},
      {"error without message on 200", {200, R"({"error":{}})"}, "Unknown API error"},
      {"html 500",
       {500, html, "text/html"},
       "API returned an error (500 Internal Server Error): <html>" + std::string(194, 'x')},
      {"unknown status",
       {599, "busy", "text/plain"},
       "API returned an error (599 <unknown status code>): busy"},
      {"no role",
       {200, R"({"choices":[{"message":{"content":"x"}}]})"},
       "Failed to parse response: missing field `role` at line 1 column 38"},
      {"content array",
       {200, R"({"choices":[{"message":{"role":"assistant","content":[]}}]})"},
       "Failed to parse response: invalid type: sequence, expected a string at line 1 column 54"},
      {"no choices", {200, R"({"choices":[]})"}, "The response did not include a message."},
      {"choice without message",
       {200, R"({"choices":[{}]})"},
       "The response did not include a message."},
      {"tool calls only",
       {200, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[)"
             R"({"id":"a","type":"function","function":{"name":"x","arguments":"{}"}},)"
             R"({"id":"b","type":"function","function":{"name":"y","arguments":"{}"}}]}}]})"},
       "|2"},
      {"redirect not followed",
       {302, "", "text/plain", {}, "/elsewhere"},
       "API returned an error (302 Found): "},
  };
  fake_.answer("/elsewhere/chat/completions",
               {200, R"({"choices":[{"message":{"role":"a","content":"moved"}}]})"});
  for (const auto& c : cases) {
    fake_.answer("/chat/completions", c.answer);
    const auto answer =
        openai_chat_completion(provider_at(fake_.url()), hello(), std::nullopt, kChatTimeout);
    const auto got = answer
                         ? answer->content + "|" +
                               std::to_string(answer->tool_calls ? answer->tool_calls->size() : 0)
                         : answer.error();
    EXPECT_EQ(got, c.want) << c.name;
  }
  for (const auto& request : fake_.requests()) EXPECT_EQ(request.path, "/chat/completions");
}

TEST_F(AiChatRequest, RefusedBeforeAnythingIsSent) {
  auto no_key = provider_at(fake_.url());
  no_key.api_key = std::nullopt;
  auto empty_key = provider_at(fake_.url());
  empty_key.api_key = "";
  struct Case {
    const char* name;
    tvl_models::AiProviderConfig provider;
    std::string want;
  };
  const Case cases[] = {
      {"no key", no_key, "API key is not configured."},
      {"empty key", empty_key, "API key is not configured."},
      {"anthropic without endpoint", provider_at(std::nullopt, "anthropic"),
       "Base URL is not configured. A anthropic provider needs its endpoint for the chat."},
      {"google with a blank endpoint", provider_at(" ", "google"),
       "Base URL is not configured. A google provider needs its endpoint for the chat."},
      {"empty endpoint", provider_at(""), "Request failed: "},
      // The key would cross the network in the clear.
      {"plain http to another machine", provider_at("http://192.0.2.7:9/v1"),
       "an API key is sent only over https or to this machine"},
      {"a host without a scheme", provider_at("chat.example/v1"),
       "an API key is sent only over https or to this machine"},
  };
  for (const auto& c : cases) {
    const auto answer = openai_chat_completion(c.provider, hello(), std::nullopt, kChatTimeout);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.want)) << c.name << ": " << answer.error();
  }
  EXPECT_EQ(fake_.accepted(), 0U);
}

TEST_F(AiChatRequest, NoKeyInErrorsOrLogs) {
  tvl_testing::LogCapture logs;
  fake_.answer(
      "/chat/completions",
      {401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + R"("}})"});
  const auto echoed =
      openai_chat_completion(provider_at(fake_.url()), hello(), std::nullopt, kChatTimeout);
  ASSERT_FALSE(echoed);
  EXPECT_EQ(echoed.error(), "Incorrect API key provided: [redacted]");

  fake_.answer("/chat/completions", {500, std::string("bad key ") + kKey, "text/plain"});
  const auto preview =
      openai_chat_completion(provider_at(fake_.url()), hello(), std::nullopt, kChatTimeout);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(),
            "API returned an error (500 Internal Server Error): bad key [redacted]");

  // Nothing listens on the port of a stopped server.
  std::string address;
  {
    FakeProvider gone;
    ASSERT_TRUE(gone.start());
    address = gone.url();
  }
  const auto refused =
      openai_chat_completion(provider_at(address), hello(), std::nullopt, kChatTimeout);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unable to connect. Check your network or Base URL.");
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST_F(AiChatRequest, CutAtItsTimeOut) {
  fake_.answer("/chat/completions",
               {200, R"({"choices":[]})", "application/json", std::chrono::seconds(5)});
  const auto started = std::chrono::steady_clock::now();
  const auto answer = openai_chat_completion(provider_at(fake_.url()), hello(), std::nullopt,
                                             std::chrono::seconds(1));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Request timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace tavrel_lib::ai
