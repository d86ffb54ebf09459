// The system context byte for byte against golden files (every language
// row × skill × response format), the skill ids, the leading system
// message and which message carries its images.
#include "tavrel_lib/ai/context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tavrel_lib::ai {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(TVL_AI_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> golden_lines(const std::string& name) {
  std::istringstream in(golden(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr AiSkillId kSkills[] = {AiSkillId::General,        AiSkillId::SnippetOptimize,
                                 AiSkillId::PluginOptimize, AiSkillId::SnippetGenerate,
                                 AiSkillId::SnippetExplain, AiSkillId::SnippetAddComments,
                                 AiSkillId::SnippetReview,  AiSkillId::SnippetGenerateTests};
constexpr AiResponseFormat kFormats[] = {
    AiResponseFormat::Default, AiResponseFormat::FinalText, AiResponseFormat::SingleCodeBlock,
    AiResponseFormat::PluginManifestJson, AiResponseFormat::TavrelSnippet};

TEST(AiSystemContext, EveryLanguageSkillAndFormatMatchesItsGoldenText) {
  const auto prompts = golden_lines("skill_prompts.txt");
  const auto contracts = golden_lines("response_contracts.txt");
  ASSERT_EQ(prompts.size(), 8U);
  ASSERT_EQ(contracts.size(), 5U);
  const std::pair<std::string, std::string> languages[] = {
      {"zh", "zh"}, {"zh_CN", "zh"}, {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"ja", "ja"},
      {"ko", "ko"}, {"fr", "fr"},    {"de", "de"},       {"ru", "ru"},       {"en", "en"},
      {"", "en"},   {"ZH_CN", "en"}, {"en_US", "en"},    {"zh-TW", "en"},
  };
  for (const auto& [code, file] : languages) {
    const auto data_model = golden("data_model." + file + ".txt");
    ASSERT_FALSE(data_model.empty()) << file;
    for (std::size_t s = 0; s < std::size(kSkills); ++s) {
      for (std::size_t f = 0; f < std::size(kFormats); ++f) {
        EXPECT_EQ(build_system_context(kSkills[s], kFormats[f], code),
                  data_model + "\n\n" + prompts[s] + "\n\n" + contracts[f])
            << "language \"" << code << "\", skill " << s << ", format " << f;
      }
    }
  }
  EXPECT_TRUE(
      build_system_context(AiSkillId::SnippetReview, AiResponseFormat::SingleCodeBlock, "en")
          .ends_with("Skill: code reviewer. Identify bugs, security issues, performance risks, and "
                     "concrete "
                     "fixes. Reference the relevant lines or regions.\n\nResponse contract: return "
                     "exactly one "
                     "final artifact. Prefer raw text. If fencing is needed, use exactly one "
                     "fenced code block "
                     "and include no text before or after it."));
}

TEST(AiSkillIds, ParsedExactlyAfterTrimming) {
  struct Case {
    std::optional<std::string_view> text;
    AiSkillId want;
  };
  const Case cases[] = {
      {" snippet.review\t", AiSkillId::SnippetReview},
      {"Snippet.review", AiSkillId::General},
      {"review", AiSkillId::General},
      {"__tvl_voice_clean__", AiSkillId::General},
      {std::nullopt, AiSkillId::General},
      {"", AiSkillId::General},
      {"snippet.optimize", AiSkillId::SnippetOptimize},
      {"plugin.optimize", AiSkillId::PluginOptimize},
      {"snippet.generate", AiSkillId::SnippetGenerate},
      {"snippet.explain", AiSkillId::SnippetExplain},
      {"snippet.addComments", AiSkillId::SnippetAddComments},
      {"snippet.addcomments", AiSkillId::General},
      {"snippet.generateTests", AiSkillId::SnippetGenerateTests},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_skill_id(c.text), c.want) << c.text.value_or("(none)");
}

TEST(AiSystemMessage, LeadsEveryConversation) {
  struct Case {
    const char* name;
    std::vector<OpenAIMessage> messages;
    std::vector<std::optional<std::string>> want_contents;
    std::vector<std::string> want_roles;
  };
  using M = OpenAIMessage;
  const Case cases[] = {
      {"empty", {}, {"CTX"}, {"system"}},
      {"own text kept",
       {M{.role = "System", .content = "Be brief."}, M{.role = "user", .content = "hi"}},
       {"CTX\n\n---\n\nBe brief.", "hi"},
       {"System", "user"}},
      {"blank text replaced", {M{.role = "system", .content = " \n\t"}}, {"CTX"}, {"system"}},
      {"no text", {M{.role = "system", .content = std::nullopt}}, {"CTX"}, {"system"}},
      {"system further on",
       {M{.role = "user", .content = "hi"}, M{.role = "system", .content = "x"}},
       {"CTX", "hi", "x"},
       {"system", "user", "system"}},
  };

  for (auto c : cases) {
    ensure_system_context(c.messages, "CTX");
    std::vector<std::optional<std::string>> contents;
    std::vector<std::string> roles;
    for (const auto& m : c.messages) {
      contents.push_back(m.content);
      roles.push_back(m.role);
    }
    EXPECT_EQ(contents, c.want_contents) << c.name;
    EXPECT_EQ(roles, c.want_roles) << c.name;
  }
}

TEST(AiWireMessages, OnlyTheLastUserMessageCarriesItsImages) {
  const auto with_image = [](std::string role, std::string path) {
    return AiMessage{std::move(role), "text of " + path,
                     std::vector<AiAttachment>{{path, "image/png", std::nullopt}}};
  };
  const std::vector<AiMessage> messages = {with_image("user", "a.png"), with_image("User", "b.png"),
                                           with_image("assistant", "c.png"),
                                           AiMessage{"system", "", std::nullopt}};
  std::vector<std::string> asked;
  const auto parts = [&](const std::vector<AiAttachment>& attachments) {
    std::vector<OpenAIContentPart> out;
    for (const auto& a : attachments) {
      asked.push_back(a.path);
      out.push_back(OpenAIContentPart::of_image("data:image/png;base64," + a.path));
    }
    return out;
  };
  const auto converted = ai_messages_to_openai(messages, parts);
  ASSERT_EQ(converted.size(), 4U);
  EXPECT_EQ(asked, std::vector<std::string>{"b.png"});
  EXPECT_TRUE(converted[0].content_parts.empty());
  EXPECT_EQ(converted[1].role, "User");
  EXPECT_EQ(converted[1].content_parts.size(), 1U);
  EXPECT_TRUE(converted[2].content_parts.empty());
  EXPECT_EQ(converted[3].content, "");
  EXPECT_EQ(converted[3].tool_calls, std::nullopt);
}

}  // namespace
}  // namespace tavrel_lib::ai
