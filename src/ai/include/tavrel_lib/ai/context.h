#pragma once

// What every chat request is told first: the application's data model
// (with examples in the interface language), the active skill and the
// response contract, put into a leading system message; and the page's
// messages turned into wire messages, the last user message with its images.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/ai/records.h"
#include "tavrel_lib/ai/wire.h"

namespace tavrel_lib::ai {

// The skill of a request; its order is the order of the skill prompts.
enum class AiSkillId : unsigned char {
  General,
  SnippetOptimize,
  PluginOptimize,
  SnippetGenerate,
  SnippetExplain,
  SnippetAddComments,
  SnippetReview,
  SnippetGenerateTests,
};

// The page's `skillId`, trimmed of white space and compared exactly; none,
// empty or unknown is `General`. Never fails.
AiSkillId parse_skill_id(std::optional<std::string_view> text);

// The data-model text for `language` (the settings' code, compared
// exactly; unknown codes get the English examples), an empty line, the
// skill's prompt, an empty line and the format's contract sentence.
std::string build_system_context(AiSkillId skill, AiResponseFormat format,
                                 std::string_view language);

// Makes `messages` begin with a system message carrying `context`: a first
// system message keeps its own text after the context and a "---" line.
void ensure_system_context(std::vector<OpenAIMessage>& messages, std::string_view context);

// The image parts of a message's attachments (the image store makes them).
using ImageParts = std::function<std::vector<OpenAIContentPart>(const std::vector<AiAttachment>&)>;

// One wire message per page message, in order; only the last user message
// (any letter case) carries its images, earlier ones are not sent again.
std::vector<OpenAIMessage> ai_messages_to_openai(const std::vector<AiMessage>& messages,
                                                 const ImageParts& image_parts);

}  // namespace tavrel_lib::ai
