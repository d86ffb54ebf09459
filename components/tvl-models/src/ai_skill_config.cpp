#include "tvl_models/ai_skill_config.h"

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using Skill = AiSkillConfig;

constexpr auto kSkillSchema = json::schema<Skill>(
    "AiSkillConfig",
    json::required("id", &Skill::id),
    json::required("label", &Skill::label),
    json::required("promptTemplate", &Skill::prompt_template),
    json::required("skillId", &Skill::skill_id),
    json::required("responseFormat", &Skill::response_format),
    json::defaulted("useMcpTools", &Skill::use_mcp_tools),
    json::defaulted("providerId", &Skill::provider_id),
    json::defaulted("pinned", &Skill::pinned),
    json::defaulted("sortOrder", &Skill::sort_order));

constexpr auto kScenarioSchema = json::schema<AiCustomScenario>(
    "AiCustomScenario",
    json::required("id", &AiCustomScenario::id),
    json::required("label", &AiCustomScenario::label),
    json::required("promptTemplate", &AiCustomScenario::prompt_template));

AiSkillConfig built_in(const char* id, const char* label, const char* prompt, const char* skill_id,
                       const char* response_format, std::int32_t sort_order) {
  return AiSkillConfig{id, label, prompt, skill_id, response_format, false, std::nullopt, true, sort_order};
}

}  // namespace

std::vector<AiSkillConfig> default_ai_skills() {
  return {
      built_in("skill_optimize_snippet", "Optimize snippet",
               "Optimize the snippet content below. Return only the final full content with no "
               "explanation.\n\n{{currentContent}}",
               "snippet.optimize", "single_code_block", 10),
      built_in("skill_explain_snippet", "Explain code",
               "Please explain the following code in detail. Include: 1) What it does and its "
               "purpose, 2) Input parameters and return values, 3) Key logic step by step, 4) Any "
               "important edge cases or assumptions.\n\n{{currentContent}}",
               "snippet.explain", "default", 11),
      built_in("skill_add_comments", "Add comments",
               "Add comprehensive comments and documentation to the following code. Include inline "
               "comments for complex logic, docstrings/documentation blocks where appropriate, and "
               "parameter/return type explanations. Do NOT change any code functionality, only add "
               "comments.\n\n{{currentContent}}",
               "snippet.addComments", "single_code_block", 12),
      built_in("skill_review_snippet", "Review code",
               "Please review the following code and identify: 1) Potential bugs or logic errors, "
               "2) Security vulnerabilities, 3) Performance bottlenecks, 4) Code style issues, 5) "
               "Suggestions for improvement. Be specific about line numbers or sections when "
               "possible.\n\n{{currentContent}}",
               "snippet.review", "default", 13),
      built_in("skill_generate_tests", "Generate tests",
               "Generate comprehensive unit tests for the following code. Include: 1) Happy path "
               "tests, 2) Edge case tests, 3) Error handling tests, 4) A brief description of what "
               "each test covers. Use the appropriate testing framework for the language."
               "\n\n{{currentContent}}",
               "snippet.generateTests", "single_code_block", 14),
      built_in("skill_optimize_plugin", "Optimize plugin",
               "Optimize the entire Tavrel plugin below using the full snippet file set as context. "
               "Return exactly one valid ```json code block in tavrel/snippet format containing the "
               "complete updated plugin file set and nothing else.\n\nCurrent manifest:\n"
               "{{currentContent}}\n\nSnippet files context:\n{{snippetFilesContext}}",
               "plugin.optimize", "tavrel_snippet", 20),
      built_in("skill_generate_snippet", "Generate snippet",
               "Create a new Tavrel snippet for the request below. Return exactly one valid ```json "
               "code block in tavrel/snippet format and nothing else.\n\n{{currentContent}}",
               "snippet.generate", "tavrel_snippet", 30),
  };
}

json::Result<void> read_json(json::Reader& r, AiSkillConfig& out) {
  return settings_detail::IndexedRecord<kSkillSchema>::read(r, out);
}

void write_json(json::Writer& w, const AiSkillConfig& value) {
  json::write_record(w, value, kSkillSchema);
}
std::string describe_json(json::TypeScript& ts, const AiSkillConfig*) {
  return json::describe_record(ts, kSkillSchema);
}

json::Result<void> read_json(json::Reader& r, AiCustomScenario& out) {
  return settings_detail::IndexedRecord<kScenarioSchema>::read(r, out);
}

void write_json(json::Writer& w, const AiCustomScenario& value) {
  json::write_record(w, value, kScenarioSchema);
}
std::string describe_json(json::TypeScript& ts, const AiCustomScenario*) {
  return json::describe_record(ts, kScenarioSchema);
}

}  // namespace tvl_models
