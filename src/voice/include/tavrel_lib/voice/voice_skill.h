#pragma once

// The rewrite of a dictated transcript by an AI skill before it is
// inserted: the chosen skill's prompt template filled with the transcript,
// and the answer stripped of a code fence around it. The call itself and
// the wait for it belong to the session.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/ai_skill_config.h"

namespace tavrel_lib::voice::skill {

// The skill id that asks for the built-in clean-up prompt: no configured
// skill is needed for it.
inline constexpr std::string_view kVoiceCleanSkillId = "__tvl_voice_clean__";
// Transcripts longer than this many characters are never sent for a
// rewrite.
inline constexpr std::size_t kMostTranscriptChars = 16'000;

// The request a skill makes of the provider: the filled-in prompt and the
// provider it names (none: the default one).
struct SkillPrompt {
  std::string prompt;
  std::optional<std::string> provider_id;
  friend bool operator==(const SkillPrompt&, const SkillPrompt&) = default;
};

// The prompt of the skill `skill_id` (trimmed) for `transcript`; none when
// the id is blank, names no skill, names one whose template lacks
// "{{voiceTranscript}}", or the transcript is too long.
std::optional<SkillPrompt> render_prompt(std::string_view skill_id, const std::vector<tvl_models::AiSkillConfig>& skills,
                                         std::string_view transcript);

// `text` trimmed, without the fence lines when it begins with one (the
// opening line with its language name, the last closing fence); may be
// empty.
std::string strip_code_fence(std::string_view text);

}  // namespace tavrel_lib::voice::skill
