// The chat's records as the page sends them, the provider choice, the
// response formats and the history budget.
#include "tavrel_lib/ai/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tvl_testing/log_capture.h"

namespace tavrel_lib::ai {
namespace {

using nlohmann::json;

std::string read_error(const std::string& text) {
  auto read = AiMessage::list_from_value(json::parse(text));
  return read ? std::string("ok") : read.error().text();
}

TEST(AiMessageRecords, ReadsBothFormsAndRefusesBadShapes) {
  struct Case {
    const char* messages;
    const char* want;  // the error text, or "ok"
  };
  const Case cases[] = {
      {R"([{"role":"user","content":"Hi","extra":1}])", "ok"},
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"([{}])", "missing field `role`"},
      {R"([{"role":null,"content":"x"}])", "invalid type: null, expected a string"},
      {R"([{"role":"user","content":"x","attachments":{}}])",
       "invalid type: map, expected a sequence"},
      {R"([[]])", "invalid length 0, expected struct AiMessage with 3 elements"},
      {R"([["user"]])", "invalid length 1, expected struct AiMessage with 3 elements"},
      {R"([["user","x",null,4]])", "invalid length 4, expected fewer elements in array"},
      {R"([["user","x"],{"role":"assistant","content":""}])", "ok"},
      {R"([7])", "invalid type: integer `7`, expected struct AiMessage"},
      {R"([{"role":"user","content":"x","attachments":[[]]}])",
       "invalid length 0, expected struct AiAttachment with 3 elements"},
      {R"([{"role":"user","content":"x","attachments":[{"mime":"image/png"}]}])",
       "missing field `path`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.messages), c.want) << c.messages;
}

TEST(AiMessageRecords, AttachmentsInEitherForm) {
  auto read = AiMessage::list_from_value(json::parse(R"([
    {"role":"user","content":"Hi"},
    {"role":"user","content":"Hi","attachments":null},
    {"role":"user","content":"Hi","attachments":[]},
    {"role":"user","content":"Hi","attachments":[{"path":"/a.png"},["/b.png"],["/c.png",null,"c"]]}])"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)[0].attachments, std::nullopt);
  EXPECT_EQ((*read)[1].attachments, std::nullopt);
  EXPECT_EQ((*read)[2].attachments, std::vector<AiAttachment>{});
  const std::vector<AiAttachment> want = {{"/a.png", std::nullopt, std::nullopt},
                                          {"/b.png", std::nullopt, std::nullopt},
                                          {"/c.png", std::nullopt, "c"}};
  EXPECT_EQ((*read)[3].attachments, want);
}

TEST(AiResponseFormats, NamesAndSentences) {
  struct Case {
    std::optional<std::string_view> name;
    AiResponseFormat want;
    std::string_view variant;
  };
  const Case cases[] = {
      {"final_text", AiResponseFormat::FinalText, "FinalText"},
      {" \u00a0final_text\n", AiResponseFormat::FinalText, "FinalText"},
      {"FINAL_TEXT", AiResponseFormat::Default, "Default"},
      {"json", AiResponseFormat::Default, "Default"},
      {"", AiResponseFormat::Default, "Default"},
      {std::nullopt, AiResponseFormat::Default, "Default"},
      {"single_code_block", AiResponseFormat::SingleCodeBlock, "SingleCodeBlock"},
      {"plugin_manifest_json", AiResponseFormat::PluginManifestJson, "PluginManifestJson"},
      {"tavrel_snippet", AiResponseFormat::TavrelSnippet, "TavrelSnippet"},
  };
  for (const auto& c : cases) {
    const auto format = parse_response_format(c.name);
    EXPECT_EQ(format, c.want) << c.name.value_or("(none)");
    EXPECT_EQ(response_format_name(format), c.variant);
    EXPECT_TRUE(response_contract_sentence(format).starts_with("Response contract: "));
  }
  EXPECT_EQ(response_contract_sentence(AiResponseFormat::TavrelSnippet),
            "Response contract: return exactly one ```json fenced block containing a valid "
            "tavrel/snippet object "
            "and no text before or after it.");
}

tvl_models::AiProviderConfig provider(std::string id) {
  tvl_models::AiProviderConfig p;
  p.id = std::move(id);
  p.provider = "openai";
  return p;
}

TEST(AiProviderChoice, ByIdDefaultOrFirst) {
  tvl_models::Config config;
  EXPECT_EQ(get_provider(config, "a").error(),
            "No AI provider configured. Add one in Settings first.");
  EXPECT_EQ(get_provider(config, std::nullopt).error(),
            "No AI provider configured. Add one in Settings first.");

  config.ai_providers = {provider("a"), provider("b")};
  struct Case {
    std::optional<std::string> default_id;
    std::optional<std::string> id;
    std::string want;  // the chosen id, or the error
  };
  const Case cases[] = {
      {"b", std::nullopt, "b"},
      {"zzz", std::nullopt, "a"},
      {std::nullopt, std::nullopt, "a"},
      {"a", "b", "b"},
      {"a", "B", "No available AI provider was found."},
      {"a", "", "No available AI provider was found."},
      {"a", " b", "No available AI provider was found."},
  };
  for (const auto& c : cases) {
    config.ai_default_provider_id = c.default_id;
    const auto chosen = get_provider(config, c.id);
    EXPECT_EQ(chosen ? (*chosen)->id : chosen.error(), c.want) << c.id.value_or("(none)");
  }
  config.ai_providers.push_back(provider(""));
  const auto empty = get_provider(config, std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, &config.ai_providers[2]);
}

std::vector<AiMessage> conversation(std::size_t count, std::string first_role) {
  std::vector<AiMessage> messages;
  for (std::size_t i = 0; i < count; ++i) {
    messages.push_back(
        {i == 0 ? first_role : (i % 2 ? "assistant" : "user"), std::to_string(i), std::nullopt});
  }
  return messages;
}

TEST(AiHistoryBudget, KeepsTheNewestAndALeadingSystemMessage) {
  struct Case {
    std::size_t count;
    std::string first_role;
    std::size_t max;
    std::vector<std::string> want_first_two;
    std::size_t want_size;
    bool logged;
  };
  const Case cases[] = {
      {60, "system", 50, {"0", "11"}, 50, true}, {60, "System", 50, {"10", "11"}, 50, true},
      {60, "user", 50, {"10", "11"}, 50, true},  {50, "system", 50, {"0", "1"}, 50, false},
      {3, "system", 0, {"0"}, 1, true},          {3, "user", 0, {}, 0, true},
  };
  for (const auto& c : cases) {
    tvl_testing::LogCapture logs;
    const auto kept = trim_ai_messages(conversation(c.count, c.first_role), c.max);
    ASSERT_EQ(kept.size(), c.want_size) << c.count << " " << c.first_role;
    for (std::size_t i = 0; i < c.want_first_two.size(); ++i)
      EXPECT_EQ(kept[i].content, c.want_first_two[i]);
    if (!kept.empty()) {
      EXPECT_EQ(kept.back().content, c.max == 0 ? "0" : std::to_string(c.count - 1));
    }
    const auto line =
        "[AI] Trimmed conversation history to " + std::to_string(c.want_size) + " messages";
    EXPECT_EQ(logs.contains(line), c.logged) << c.count << " " << c.first_role;
    EXPECT_EQ(logs.contains("Trimmed"), c.logged);
  }
}

}  // namespace
}  // namespace tavrel_lib::ai
