#include "tavrel_lib/voice/voice_skill.h"

#include <algorithm>

#include "orvane_utils/text.h"

namespace tavrel_lib::voice::skill {
namespace {

namespace text = orvane_utils::text;

constexpr std::string_view kCleanUpPrompt =
    "Clean up this spoken transcript. Fix punctuation and obvious ASR errors. Preserve meaning and language. Do not "
    "summarize, translate, or add commentary. Return only the cleaned text.";
constexpr std::string_view kTranscriptPlaceholder = "{{voiceTranscript}}";
constexpr std::string_view kFence = "```";

}  // namespace

std::optional<SkillPrompt> render_prompt(std::string_view skill_id, const std::vector<tvl_models::AiSkillConfig>& skills,
                                         std::string_view transcript) {
  const std::string_view id = text::trim(skill_id);
  if (id.empty()) return std::nullopt;
  if (text::char_count(transcript) > kMostTranscriptChars) return std::nullopt;
  if (id == kVoiceCleanSkillId) {
    return SkillPrompt{.prompt = std::string(kCleanUpPrompt) + "\n\n" + std::string(transcript)};
  }
  const auto found = std::ranges::find(skills, id, &tvl_models::AiSkillConfig::id);
  if (found == skills.end()) return std::nullopt;
  if (found->prompt_template.find(kTranscriptPlaceholder) == std::string::npos) return std::nullopt;
  // One after the other, each on the result of the one before: a
  // transcript that holds a later placeholder has it filled in too.
  std::string prompt = found->prompt_template;
  const std::string spoken(transcript);
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{kTranscriptPlaceholder, spoken},
                                 {"{{currentContent}}", spoken},
                                 {"{{filename}}", ""},
                                 {"{{snippetDescription}}", ""},
                                 {"{{fillinSummary}}", ""},
                                 {"{{snippetFilesContext}}", ""}}) {
    text::replace_all(prompt, from, to);
  }
  SkillPrompt rendered{.prompt = std::move(prompt)};
  if (found->provider_id && !text::is_blank(*found->provider_id)) rendered.provider_id = found->provider_id;
  return rendered;
}

std::string strip_code_fence(std::string_view answer) {
  std::string_view t = text::trim(answer);
  if (!t.starts_with(kFence)) return std::string(t);
  std::string_view rest = t.substr(kFence.size());
  if (const auto line_end = rest.find('\n'); line_end != std::string_view::npos) rest.remove_prefix(line_end + 1);
  if (const auto closing = rest.rfind(kFence); closing != std::string_view::npos) rest = rest.substr(0, closing);
  return std::string(text::trim(rest));
}

}  // namespace tavrel_lib::voice::skill
