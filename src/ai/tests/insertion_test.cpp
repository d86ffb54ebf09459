// The rewrite for insertion against a fake provider on 127.0.0.1: what is
// sent, what comes back, and the 15 seconds a stalled provider gets.
#include "tavrel_lib/ai/insertion.h"

#include <gtest/gtest.h>

#include "fake_provider.h"

namespace tavrel_lib::ai {
namespace {

using testing::CannedAnswer;
using testing::FakeProvider;

std::string answer_of(std::string_view content_json) {
  return std::string(R"({"choices":[{"message":{"role":"assistant","content":)") +
         std::string(content_json) + "}}]}";
}

class AiInsertion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.start());
    for (const char* id : {"first", "second"}) {
      tvl_models::AiProviderConfig p;
      p.id = id;
      p.provider = "custom";
      p.api_key = "sk-insert";
      p.endpoint = fake_.url(std::string("/") + id);
      p.model = "m";
      config_.ai_providers.push_back(p);
    }
  }
  FakeProvider fake_;
  tvl_models::Config config_;
};

TEST_F(AiInsertion, SendsThePromptAndReturnsTheTrimmedAnswer) {
  fake_.answer("/first/chat/completions", {200, answer_of(R"("\n\n  Dear Ann,\nthanks.  \n")")});
  fake_.answer("/second/chat/completions", {200, answer_of(R"("from the second")")});
  const auto text = ai_text_for_insertion(config_, "  dear ann thanks \n", std::nullopt);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Dear Ann,\nthanks.");
  ASSERT_EQ(fake_.requests().size(), 1U);
  EXPECT_EQ(
      fake_.requests()[0].body,
      R"({"model":"m","messages":[{"role":"system","content":"Return only the final text for insertion into )"
      R"(the user's document. No headings, no commentary, no tools."},{"role":"user","content":"  dear ann )"
      R"(thanks \n"}]})");

  config_.ai_default_provider_id = "second";
  EXPECT_EQ(ai_text_for_insertion(config_, "x", std::nullopt).value(), "from the second");
  EXPECT_EQ(ai_text_for_insertion(config_, "x", "first").value(), "Dear Ann,\nthanks.");
  config_.ai_default_provider_id = "gone";
  EXPECT_EQ(ai_text_for_insertion(config_, "x", std::nullopt).value(), "Dear Ann,\nthanks.");
}

TEST_F(AiInsertion, RefusalsAndEmptyAnswers) {
  fake_.answer("/first/chat/completions", {200, answer_of(R"(" \n\t ")")});
  fake_.answer(
      "/second/chat/completions",
      {200, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[)"
            R"({"id":"a","type":"function","function":{"name":"x","arguments":"{}"}}]}}]})"});
  const std::string exactly(127'998, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> provider_id;
    std::string want;
  };
  const Case cases[] = {
      {"blank", std::string(200'000, ' ') + "\n\n", std::nullopt, "empty"},
      {"one byte too long", exactly + "\xc3\xa9" + "a", std::nullopt, "too-long"},
      {"blank answer", exactly + "\xc3\xa9", std::nullopt, "empty-response"},
      {"tool calls only", "x", "second", "empty-response"},
      {"unknown provider", "x", "third", "No available AI provider was found."},
  };
  for (const auto& c : cases) {
    const auto text = ai_text_for_insertion(config_, c.text, c.provider_id);
    EXPECT_EQ(text ? "ok: " + *text : text.error(), c.want) << c.name;
  }
  EXPECT_EQ(fake_.requests().size(), 2U) << "only the two answered cases reach the provider";

  config_.ai_providers[0].api_key = std::nullopt;
  EXPECT_EQ(ai_text_for_insertion(config_, "x", std::nullopt).error(),
            "API key is not configured.");
  config_.ai_providers.clear();
  EXPECT_EQ(ai_text_for_insertion(config_, "x", "first").error(),
            "No AI provider configured. Add one in Settings first.");
}

TEST_F(AiInsertion, AStalledProviderIsCutAtFifteenSeconds) {
  fake_.answer("/first/chat/completions",
               {200, answer_of(R"("late")"), "application/json", std::chrono::seconds(25)});
  const auto started = std::chrono::steady_clock::now();
  const auto text = ai_text_for_insertion(config_, "x", std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Request timed out.");
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(24));
}

}  // namespace
}  // namespace tavrel_lib::ai
