// The dictation skill's prompt and the fence taken off its answer.
#include <gtest/gtest.h>

#include "tavrel_lib/voice/voice_skill.h"

namespace tavrel_lib::voice::skill {
namespace {

tvl_models::AiSkillConfig skill(std::string id, std::string prompt_template,
                                std::optional<std::string> provider_id = std::nullopt) {
  tvl_models::AiSkillConfig s;
  s.id = std::move(id);
  s.prompt_template = std::move(prompt_template);
  s.provider_id = std::move(provider_id);
  return s;
}

std::string ideographs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\u4e2d";
  return s;
}

constexpr std::string_view kCleanUp =
    "Clean up this spoken transcript. Fix punctuation and obvious ASR errors. Preserve meaning and language. Do not "
    "summarize, translate, or add commentary. Return only the cleaned text.";

TEST(VoiceSkillPrompt, WhichSkillAndWhatItAsks) {
  const std::vector<tvl_models::AiSkillConfig> skills = {
      skill("mail", "Write as mail: {{voiceTranscript}} [{{filename}}{{snippetDescription}}{{fillinSummary}}"
                    "{{snippetFilesContext}}] again {{currentContent}}",
            "p2"),
      skill("only-content", "Rewrite {{currentContent}}"),
      skill("blank-provider", "{{voiceTranscript}}", "   "),
      skill("mail", "a second skill of the same id: {{voiceTranscript}}"),
      skill(" spaced", "{{voiceTranscript}}"),
  };
  const struct {
    const char* name;
    std::string id;
    std::string transcript;
    std::optional<SkillPrompt> prompt;
  } cases[] = {
      {"blank id", "  ", "hi", std::nullopt},
      {"the built-in clean-up, trimmed id", "  __tvl_voice_clean__ ", "hi there",
       SkillPrompt{std::string(kCleanUp) + "\n\nhi there", std::nullopt}},
      {"every placeholder, the first skill of the id", "mail", "hi",
       SkillPrompt{"Write as mail: hi [] again hi", "p2"}},
      {"a transcript holding a later placeholder is filled in too", "mail", "say {{currentContent}}",
       SkillPrompt{"Write as mail: say say {{currentContent}} [] again say {{currentContent}}", "p2"}},
      {"a template without the transcript's placeholder", "only-content", "hi", std::nullopt},
      {"a blank provider is the default one", "blank-provider", "hi", SkillPrompt{"hi", std::nullopt}},
      {"an unknown id", "nope", "hi", std::nullopt},
      {"the stored id is compared untrimmed", "spaced", "hi", std::nullopt},
      {"16,000 characters", "blank-provider", std::string(16'000, 'a'), SkillPrompt{std::string(16'000, 'a'), {}}},
      {"16,001 characters", "blank-provider", std::string(16'001, 'a'), std::nullopt},
      {"16,000 characters of three bytes each", "blank-provider", ideographs(16'000),
       SkillPrompt{ideographs(16'000), {}}},
      {"16,001 of them", "blank-provider", ideographs(16'001), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(render_prompt(c.id, skills, c.transcript), c.prompt) << c.name;
}

TEST(VoiceSkillFence, OnlyTheTextInsideAFence) {
  const struct {
    const char* answer;
    const char* kept;
  } cases[] = {
      {"  plain words \n", "plain words"},
      {"```text\nthe line\n```", "the line"},
      {"```word```", "word"},
      {"```", ""},
      {"```\n```", ""},
      {"```md\nfirst\n```\nsecond\n```", "first\n```\nsecond"},
      {"```python\nno closing fence", "no closing fence"},
      {"text before ```code```", "text before ```code```"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_code_fence(c.answer), c.kept) << c.answer;
}

}  // namespace
}  // namespace tavrel_lib::voice::skill
