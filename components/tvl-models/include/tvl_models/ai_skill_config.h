#pragma once

// AI skills: prompt templates the AI features offer as ready actions, with the
// form the answer must take; the older scenario form of the same list; and
// the seven skills the application ships with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct AiSkillConfig {
  std::string id;                          // "id": named by `voiceDictationSkillId`
  std::string label;                       // "label"
  std::string prompt_template;             // "promptTemplate": with "{{currentContent}}"-style placeholders
  std::string skill_id;                    // "skillId": the chat action, such as "snippet.explain"
  std::string response_format;             // "responseFormat": such as "single_code_block"
  std::optional<bool> use_mcp_tools;       // "useMcpTools"
  std::optional<std::string> provider_id;  // "providerId": none or blank → the default provider
  std::optional<bool> pinned;              // "pinned"
  std::optional<std::int32_t> sort_order;  // "sortOrder"

  bool operator==(const AiSkillConfig&) const = default;
};

// A prompt template in the skill list's older form; the settings window keeps
// it as a mirror of the skills' `id`, `label` and `promptTemplate`.
struct AiCustomScenario {
  std::string id;               // "id"
  std::string label;            // "label"
  std::string prompt_template;  // "promptTemplate"

  bool operator==(const AiCustomScenario&) const = default;
};

// The seven built-in skills, in order: optimize snippet, explain, add
// comments, review, generate tests, optimize plugin, generate snippet. Each
// has `useMcpTools` false, `pinned` true and no provider. A fresh list on
// every call.
std::vector<AiSkillConfig> default_ai_skills();

// Object forms: the first five skill keys are required, the rest none when
// absent; all three scenario keys are required. Array forms: a skill needs at
// least 5 of its 9 values, a scenario all 3. Written with every key, none as
// null.
json::Result<void> read_json(json::Reader& r, AiSkillConfig& out);
void write_json(json::Writer& w, const AiSkillConfig& value);
std::string describe_json(json::TypeScript& ts, const AiSkillConfig*);
json::Result<void> read_json(json::Reader& r, AiCustomScenario& out);
void write_json(json::Writer& w, const AiCustomScenario& value);
std::string describe_json(json::TypeScript& ts, const AiCustomScenario*);

}  // namespace tvl_models
