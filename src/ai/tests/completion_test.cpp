// The whole-answer chat against a fake provider on 127.0.0.1: tool turns,
// the corrective requests of a response contract, and where it stops.
#include "tavrel_lib/ai/completion.h"

#include <gtest/gtest.h>

#include "chat_fixture.h"

namespace tavrel_lib::ai {
namespace {

using nlohmann::json;
using testing::CannedAnswer;
using testing::ChatTest;
using testing::kChatPath;
using testing::tool_call;
using testing::whole_answer;

class Completion : public ChatTest {
 protected:
  std::expected<std::string, std::string> complete(AiResponseFormat format, bool tools = false) {
    const auto config = db_->get_config();
    ChatOptions options;
    options.use_tools = tools;
    options.format = format;
    options.language = "en";
    return openai_completion_with_tools(environment(), config->ai_providers.front(),
                                        {{"user", "make it", std::nullopt}}, options);
  }
};

TEST_F(Completion, ThreeBrokenAnswersEndTheCallAndEachIsCorrected) {
  provider_.answer_in_turn(kChatPath, {{200, whole_answer("   \n")},
                                       {200, whole_answer("text ``` fence")},
                                       {200, whole_answer("```js\nx\n```")}});
  const auto answer = complete(AiResponseFormat::FinalText);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "Response contract validation failed: response must not contain fenced code blocks");
  ASSERT_EQ(provider_.requests().size(), 3u);
  const auto third = sent_messages(2);
  // The first rejected answer and its correction, then the second's.
  ASSERT_GE(third.size(), 5u);
  EXPECT_EQ(third[third.size() - 4], (json{{"role", "assistant"}, {"content", "   \n"}}));
  EXPECT_EQ(third[third.size() - 3]["content"],
            "Your previous answer did not satisfy the response contract (FinalText): response is "
            "empty. Rewrite the answer so it matches the required contract exactly. Return only "
            "the corrected final output.");
  EXPECT_EQ(third.back()["role"], "user");
}

TEST_F(Completion, AConformingThirdAnswerIsReturnedUntrimmed) {
  provider_.answer_in_turn(kChatPath, {{200, whole_answer("")},
                                       {200, whole_answer("")},
                                       {200, whole_answer("  done  ")}});
  EXPECT_EQ(complete(AiResponseFormat::Default), "  done  ");
}

TEST_F(Completion, AToolTurnThenTheAnswer) {
  provider_.answer_in_turn(
      kChatPath, {{200, whole_answer("", json::array({tool_call("", "list_groups", "{}")}))},
                  {200, whole_answer("You have one group.")}});
  ASSERT_EQ(complete(AiResponseFormat::Default, true), "You have one group.");
  const auto second = sent_messages(1);
  const auto& assistant = second[second.size() - 2];
  EXPECT_EQ(assistant["reasoning_content"], "");
  EXPECT_FALSE(assistant.contains("content") && !assistant["content"].is_null());
  EXPECT_EQ(second.back()["role"], "tool");
  EXPECT_EQ(second.back()["tool_call_id"], assistant["tool_calls"][0]["id"]);
  EXPECT_FALSE(second.back()["tool_call_id"].get<std::string>().empty());
  EXPECT_NE(second.back()["content"].get<std::string>().find("\"groups\""), std::string::npos);
  EXPECT_TRUE(json::parse(provider_.requests()[0].body).contains("tools"));
}

TEST_F(Completion, ASixthTurnOfToolsIsAnError) {
  provider_.answer(kChatPath,
                   {200, whole_answer("", json::array({tool_call("c", "list_groups", "{}")}))});
  const auto answer = complete(AiResponseFormat::Default, true);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "tool-call limit reached");
  EXPECT_EQ(provider_.requests().size(), 6u);
}

TEST_F(Completion, AProviderErrorIsNotCorrected) {
  provider_.answer(kChatPath, {500, R"({"error":{"message":"overloaded"}})"});
  EXPECT_EQ(complete(AiResponseFormat::FinalText), std::unexpected(std::string("overloaded")));
  EXPECT_EQ(provider_.requests().size(), 1u);
}

}  // namespace
}  // namespace tavrel_lib::ai
