// The response contracts: which answers pass each one and the rule a
// failing answer is told it broke.
#include "tavrel_lib/ai/contract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrel_lib::ai {
namespace {

using F = AiResponseFormat;

TEST(ResponseContract, AnswersAgainstEachFormat) {
  struct Case {
    F format;
    std::string answer;
    std::optional<std::string> rule;
  };
  const std::string manifest_head = R"({"main":"index.html","features":[{"code":"c","cmds":[)";
  const Case cases[] = {
      {F::Default, " \n\t ", "response is empty"},
      {F::Default, "anything ``` at all", std::nullopt},
      {F::FinalText, "plain words", std::nullopt},
      {F::FinalText, "a ``` marker", "response must not contain fenced code blocks"},
      {F::SingleCodeBlock, "just text", std::nullopt},
      {F::SingleCodeBlock, "```js\nlet a = 1;\n```", std::nullopt},
      {F::SingleCodeBlock, "  ```js\nlet a = 1;\n```\n", std::nullopt},
      {F::SingleCodeBlock, "Here:\n```js\nlet a = 1;\n```",
       "response must contain exactly one fenced block and no extra text"},
      {F::SingleCodeBlock, "```js\na\n```\n```js\nb\n```", "response must contain at most one fenced block"},
      // The rebuilt fence carries the info string lower-cased.
      {F::SingleCodeBlock, "```JS\nlet a = 1;\n```",
       "response must contain exactly one fenced block and no extra text"},
      {F::SingleCodeBlock, "```js\nnever closed", std::nullopt},
      {F::PluginManifestJson, "[1]", "JSON payload must be an object"},
      {F::PluginManifestJson, R"({"main":"   "})", "main must be a non-empty string"},
      {F::PluginManifestJson, "```json\n{}\n```", "plugin manifest response must not contain fenced code blocks"},
      {F::PluginManifestJson, manifest_head + R"({"type":"regex","label":"L"}]}]})",
       "features[0].cmds[0] regex entries must include a non-empty match pattern"},
      {F::PluginManifestJson, manifest_head + R"("a",{"type":"regex","match":"x"}]}]})",
       "features[0].cmds[1] regex entries must include a non-empty label"},
      {F::PluginManifestJson, manifest_head + R"({"type":"over"},{"type":"drop"}]}]})",
       "features[0].cmds[1] contains unsupported command type drop"},
      {F::PluginManifestJson, manifest_head + R"(3]}]})", "features[0].cmds[0] entries must be strings or objects"},
      {F::PluginManifestJson, R"({"main":"m","backend":{"runtime":"node","entry":"a.js","cwd":""}})",
       "backend.cwd must be a non-empty string when provided"},
      {F::PluginManifestJson, R"({"main":"m","backend":{"runtime":"node"}})", "entry must be a non-empty string"},
      {F::PluginManifestJson, R"({"main":"m","pluginSetting":{"width":"10"}})", "pluginSetting.width must be a number"},
      {F::PluginManifestJson, R"({"main":"m","pluginSetting":{"permissions":["a",""]}})",
       "pluginSetting.permissions must contain only non-empty strings"},
      {F::PluginManifestJson, R"({"main":"m","i18n":{"zh":{"a":1},"en":5}})", "i18n.en must be an object"},
      {F::PluginManifestJson, R"({"main":"m","order":"1"})", "order must be a number"},
      {F::PluginManifestJson, R"({"main":"m","title":"","order":2})", std::nullopt},
      {F::TavrelSnippet, "```js\n{}\n```", "snippet response must use a json fenced block"},
      {F::TavrelSnippet, "```\n{\"type\":\"tavrel/snippet\",\"files\":[{\"filename\":\"a\",\"content\":\"\"}]}\n```",
       std::nullopt},
      {F::TavrelSnippet, "```json\n{\"type\":\"tavrel/snippet\",\"files\":[]}\n```",
       "snippet artifact files array cannot be empty"},
      // The info string passes in capitals, but the block rebuilt with it
      // lower-cased is not the answer.
      {F::TavrelSnippet, "```JSON\n{\"type\":\"tavrel/snippet\",\"files\":[]}\n```",
       "snippet response must not contain extra text around the fenced block"},
      {F::TavrelSnippet, "no block", "response must contain exactly one fenced JSON block"},
      {F::TavrelSnippet, "Sure!\n```json\n{}\n```",
       "snippet response must not contain extra text around the fenced block"},
      {F::TavrelSnippet, "```json\n{\"type\":\"x\"}\n```", "snippet artifact type must be tavrel/snippet"},
      {F::TavrelSnippet, "```json\n{\"type\":\"tavrel/snippet\",\"files\":[{\"filename\":1}]}\n```",
       "every snippet file must include string filename and content fields"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_response_contract(c.format, c.answer), c.rule)
        << response_format_name(c.format) << ": " << c.answer;
  }
}

TEST(ResponseContract, UnreadableJsonNamesTheReader) {
  const auto rule = validate_response_contract(F::PluginManifestJson, R"({"main":"m"} trailing)");
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule->starts_with("invalid JSON: ")) << *rule;
}

TEST(FencedBlocks, FoundInOrderUntilOneIsNotClosed) {
  const auto blocks = extract_fenced_blocks("x ``` Py \n a \n``` y ```\nb\n``` ```c\nopen");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (FencedBlock{"py", "a"}));
  EXPECT_EQ(blocks[1], (FencedBlock{"", "b"}));
}

}  // namespace
}  // namespace tavrel_lib::ai
