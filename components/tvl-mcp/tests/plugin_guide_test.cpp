// The plug-in authors' guide and the manifest schema: the same bytes on
// every call, the schema's shape, the guide's outline and its sentences
// that must stand word for word, and the facts of this program it states.

#include "tvl_mcp/plugin_guide.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "temp_store.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_mcp/tool_content.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class PluginGuide : public testing::TempStore {};

TEST_F(PluginGuide, SameBytesWhateverTheArguments) {
  const std::string first = indented_text(plugin_schema_json());
  for (const json& arguments : {json(nullptr), json::object(), json{{"x", 1}}, json::array({1})}) {
    auto reply = execute_tool(*db_, std::make_shared<hooks::NoopHost>(), "get_plugin_schema", arguments);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(indented_text(*reply), first);
  }
  EXPECT_LT(first.find("\"doc\""), first.find("\"schema\""));
}

TEST_F(PluginGuide, SchemaShape) {
  const json schema = plugin_schema_json()["schema"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : schema.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"properties", "type"}));
  std::vector<std::string> properties;
  for (const auto& [key, value] : schema["properties"].items()) properties.push_back(key);
  EXPECT_EQ(properties, (std::vector<std::string>{"category", "description", "features", "i18n", "icon",
                                                  "logo", "main", "order", "pluginSetting", "title"}));
  const json& setting = schema["properties"]["pluginSetting"];
  EXPECT_EQ(setting["properties"]["permissions"]["items"], (json{{"type", "string"}}));
  EXPECT_EQ(setting["properties"].size(), 3u);
  EXPECT_EQ(schema["properties"]["features"]["items"]["properties"]["cmds"], (json{{"type", "array"}}));
  EXPECT_EQ(schema["properties"]["i18n"]["additionalProperties"]["additionalProperties"],
            (json{{"type", "string"}}));
  EXPECT_EQ(schema["properties"]["main"]["description"], "Entry file, e.g. index.html");
  // The permission the guide's example names is this shell's.
  EXPECT_NE(setting["properties"]["permissions"]["description"].get<std::string>().find(
                "core:window:allow-set-size"),
            std::string::npos);
}

TEST_F(PluginGuide, OutlineInOrder) {
  const std::vector<std::string> expected = {
      "# Tavrel Plugin Specification",
      "## 1. What is a Tavrel plugin?",
      "## 2. Plugin folder structure",
      "## 3. Manifest file: `plugin.json`",
      "### 3.1 Common fields",
      "### 3.1.1 `pluginSetting` (optional)",
      "### 3.1.2 `i18n` (optional)",
      "### 3.2 `features` (optional)",
      "### 3.3 `backend` object",
      "### 3.4 Minimal browser\u2011only example",
      "## 4. Web\u2011view shell plugins & capabilities (Tavrel host)",
      "### 4.1 Shell plugins initialised by Tavrel",
      "### 4.2 Plugin window contexts & capabilities",
      "### 4.3 Host\u2011injected APIs vs shell API",
      "## 5. Host APIs (plugin runtime)",
      "### 5.1 Data passed into the plugin",
      "### 5.2 Sending actions back to Tavrel",
      "### 5.3 Browser JS module plugins",
      "## 6. Backend protocol & lifecycle",
      "## 7. Tavrel as an MCP server (for AI tools)",
      "### 7.1 Enabling the MCP server",
      "### 7.2 Adding Tavrel to your AI assistant",
      "### 7.3 Available MCP tools",
      "## 8. Using plugins without MCP (manual import)",
      "## 9. NPM package: `package.json` description format",
      "## 10. NPM README: multi-language layout (optional but recommended)",
  };
  const auto lines = lines_of(plugin_guide_text());
  std::vector<std::string> headings;
  bool in_code = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("```")) in_code = !in_code;
    if (in_code || !lines[i].starts_with("#")) continue;
    headings.push_back(lines[i]);
    // Every numbered section follows a rule with a blank line each side.
    if (lines[i].starts_with("## ")) {
      ASSERT_GE(i, 3u);
      EXPECT_EQ(lines[i - 1], "");
      EXPECT_EQ(lines[i - 2], "---") << lines[i];
      EXPECT_EQ(lines[i - 3], "");
    }
  }
  EXPECT_EQ(headings, expected);
  const std::string_view text = plugin_guide_text();
  EXPECT_TRUE(text.ends_with("keeps the plugin detail view focused and readable.\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
}

TEST_F(PluginGuide, SentencesThatStandWordForWord) {
  const std::string_view text = plugin_guide_text();
  for (std::string_view sentence : {
           "Clear, numbered guide for **humans** and **AI tools** to build and manage Tavrel plugins.",
           "\"open as plugin window\"",
           "**Timeout**: A single stdio call has a 10s timeout; the process is then terminated.",
           "| Logging to app log dir |", "| Open URLs / reveal in Finder |", "| Execute shell commands |",
           "| Clipboard read/write |", "| Register global shortcuts |", "| File system access |",
           "| HTTP requests |", "| Desktop notifications |", "| Custom `tavrel-plugin://` | Plugin file protocol |",
           "\"Open as plugin window\" (right-click)",
           "| Always available; no capability needed |",
           "| Requires matching capability; `pluginSetting.permissions` can add more at runtime |",
           "a **limited, safe set of actions**",
           "Only these `action` values are supported: **`writeClipboard`** and **`showToast`**.",
           "**Tavrel as MCP server**",
           "Display title - Short description (e.g. Tavrel plugin for …). | 中文标题 - 中文描述。",
           "\"My Tool - A Tavrel plugin for X.|我的工具 - 用于 X 的 Tavrel 插件。\"",
           "\"Timestamp converter\"", "\"Convert between Unix timestamp and readable date.\"",
           "`{{feature.timestamp_convert.explain}}`",
           "\"Backend mode: stdio vs http\"",
       }) {
    EXPECT_NE(text.find(sentence), std::string_view::npos) << sentence;
  }
}

TEST_F(PluginGuide, ToolTableAndThisProgramsFacts) {
  const auto lines = lines_of(plugin_guide_text());
  const auto from = std::ranges::find(lines, "### 7.3 Available MCP tools");
  ASSERT_NE(from, lines.end());
  std::vector<std::string> rows;
  for (auto it = from; it != lines.end() && !it->starts_with("## "); ++it) {
    if (it->starts_with("| `")) rows.push_back(it->substr(0, it->find(" |", 2)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"| `create_plugin`", "| `list_plugins`", "| `get_plugin_schema`",
                                            "| `update_snippet`", "| `delete_snippet`", "| `insert_snippet`",
                                            "| `clipboard_list` / `clipboard_search` / `clipboard_write`",
                                            "| `capture_screen`"}));
  const std::string_view text = plugin_guide_text();
  // Where create_plugin puts a plug-in, and what get_plugin_schema gives.
  EXPECT_NE(text.find("optional `groupKey` (default: the \"MCP Plugins\" group)"), std::string_view::npos);
  EXPECT_EQ(text.find("documentation URL"), std::string_view::npos);
  EXPECT_EQ(text.find("default: root"), std::string_view::npos);
  // Every address of a plug-in file is the scheme's "p" host.
  for (std::size_t at = text.find("tavrel-plugin://<"); at != std::string_view::npos;
       at = text.find("tavrel-plugin://<", at + 1)) {
    ADD_FAILURE() << "an address without the p host at " << at;
  }
  EXPECT_NE(text.find("tavrel-plugin://p/<snippetKey>/<path>"), std::string_view::npos);
  EXPECT_NE(text.find("tavrel-plugin://p/<snippetKey>/util.js"), std::string_view::npos);
  // What plug-in pages are granted is what this shell grants them.
  EXPECT_NE(text.find("Plugin pages get **no** shell, file\u2011system or HTTP access"), std::string_view::npos);
  EXPECT_NE(text.find("`core:window:allow-set-size`"), std::string_view::npos);
}

TEST(PluginGuideLanguage, ChineseForEveryZhLocaleElseEnglish) {
  for (const char* lang : {"zh", "zh_CN", "zh-TW", "ZH", "Zh-Hant"}) {
    EXPECT_EQ(plugin_guide_for_lang(lang).data(), plugin_guide_zh_text().data()) << lang;
  }
  for (const char* lang : {"z", "en", "en-US", "ja", "", " zh"}) {
    EXPECT_EQ(plugin_guide_for_lang(lang).data(), plugin_guide_text().data()) << lang;
  }
}

// The Chinese guide follows its own outline: its title, the numbered
// sections in order, and the MCP section's three tools.
TEST(PluginGuideLanguage, TheChineseGuideKeepsItsOutline) {
  const auto lines = lines_of(plugin_guide_zh_text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "# Tavrel 插件规范（简体中文）");
  std::vector<std::string> sections;
  for (const auto& line : lines) {
    if (!line.starts_with("## ") && !line.starts_with("### ")) continue;
    const auto number = line.find(' ') + 1;
    sections.push_back(line.substr(number, line.find(' ', number) - number));
  }
  const std::vector<std::string> expected = {"1.",  "2.",  "3.",  "3.1", "3.1.1", "3.1.2", "3.2", "3.3",
                                             "3.4", "4.",  "4.1", "4.2", "4.3",   "5.",    "5.1", "5.2",
                                             "6.",  "6.1", "6.2", "6.3", "7.",    "8.",    "9."};
  EXPECT_EQ(sections, expected);
  const std::string text(plugin_guide_zh_text());
  const auto tools = text.substr(text.find("### 6.3"), text.find("## 7.") - text.find("### 6.3"));
  for (const char* tool : {"`create_plugin`", "`list_plugins`", "`get_plugin_schema`"}) {
    EXPECT_NE(tools.find(tool), std::string::npos) << tool;
  }
  EXPECT_EQ(tools.find("`delete_snippet`"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace tvl_mcp
