// The tool catalogue as MCP clients and the in-app chat read it: which
// tools each list holds and in what order, every text byte for byte, each
// input schema's shape, the rules every schema keeps, and every schema a
// valid JSON Schema (draft-07) by a validator of its own.

#include "tvl_mcp/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>
#include <vector>

#include "tvl_mcp/tool_params.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;

const std::vector<std::string> kMcpNames = {
    "create_plugin",        "list_plugins",          "get_plugin_schema", "get_plugin_snippet",
    "find_groups_by_title", "find_snippets_by_name", "list_snippets",     "search_snippets",
    "get_snippet",          "create_snippet",        "update_snippet",    "delete_snippet",
    "list_groups",          "create_group",          "clipboard_list",    "clipboard_search",
    "clipboard_write",      "capture_screen",        "insert_snippet",    "ocr_recognize",
    "ocr_status",           "ocr_download_models",   "insert_text",       "read_selection",
    "screenshot_and_ocr",
};

enum class Form { kMcp, kAi };

// The schema of `tool` in `form`; null when that list has no such tool.
json schema_of(const json& list, Form form, std::string_view tool) {
  for (const json& entry : list) {
    const json& definition = form == Form::kMcp ? entry : entry.at("function");
    if (definition.at("name") == tool)
      return definition.at(form == Form::kMcp ? "inputSchema" : "parameters");
  }
  return nullptr;
}

std::vector<std::string> names_of(const json& list, Form form) {
  std::vector<std::string> names;
  for (const json& entry : list) {
    names.push_back(
        (form == Form::kMcp ? entry : entry.at("function")).at("name").get<std::string>());
  }
  return names;
}

TEST(Catalogue, ToolsOfEachListInOrder) {
  const json mcp = mcp_tools_list();
  const json ai = get_tools_for_ai();
  ASSERT_EQ(mcp.size(), 25u);
  ASSERT_EQ(ai.size(), 19u);
  EXPECT_EQ(names_of(mcp, Form::kMcp), kMcpNames);
  EXPECT_EQ(names_of(ai, Form::kAi),
            std::vector<std::string>(kMcpNames.begin(), kMcpNames.begin() + 19));
  for (const char* only_mcp : {"ocr_recognize", "ocr_status", "ocr_download_models", "insert_text",
                               "read_selection", "screenshot_and_ocr"}) {
    EXPECT_TRUE(schema_of(ai, Form::kAi, only_mcp).is_null()) << only_mcp;
  }
  // What the chat keeps, picked as the chat picks: by name, in the AI list's order.
  std::vector<std::string> kept;
  for (const std::string& name : names_of(ai, Form::kAi)) {
    if (std::find(kChatToolNames.begin(), kChatToolNames.end(), name) != kChatToolNames.end())
      kept.push_back(name);
  }
  EXPECT_EQ(kept, std::vector<std::string>(kChatToolNames.begin(), kChatToolNames.end()));
}

// Every description of both lists, and no other: the tool's own and each
// property's (named by the property's key).
TEST(Catalogue, EveryTextByteForByte) {
  struct Text {
    std::string_view tool;
    Form form;
    std::string_view where;  // "description", or "<property>.description"
    std::size_t bytes;
    std::string_view text;
  };
  const Text texts[] = {
      {"create_plugin", Form::kMcp, "description", 162,
       "Create a Tavrel plugin from manifest and files. In Tavrel one snippet can contain multiple "
       "files; inserting the snippet writes to all of them. Returns snippetKey."},
      {"create_plugin", Form::kMcp, "manifest.description", 19, "plugin.json content"},
      {"create_plugin", Form::kMcp, "groupKey.description", 32, "Optional group key; default root"},
      {"list_plugins", Form::kMcp, "description", 46,
       "List Tavrel plugins. Optional groupKey filter."},
      {"get_plugin_schema", Form::kMcp, "description", 51,
       "Get plugin.json JSON Schema for generating plugins."},
      {"get_plugin_snippet", Form::kMcp, "description", 63,
       "Get a Tavrel plugin snippet (metadata and files) by snippetKey."},
      {"get_plugin_snippet", Form::kMcp, "snippetKey.description", 25, "Snippet key of the plugin"},
      {"find_groups_by_title", Form::kMcp, "description", 27, "Find groups by exact title."},
      {"find_groups_by_title", Form::kMcp, "title.description", 26, "Exact group title to match"},
      {"find_snippets_by_name", Form::kMcp, "description", 93,
       "Find snippets by exact description/name, optionally filtered by groupKey and pluginOnly "
       "flag."},
      {"find_snippets_by_name", Form::kMcp, "name.description", 39,
       "Exact snippet description/name to match"},
      {"find_snippets_by_name", Form::kMcp, "groupKey.description", 28,
       "Optional group key to filter"},
      {"find_snippets_by_name", Form::kMcp, "pluginOnly.description", 38,
       "When true, only return plugin snippets"},
      {"list_snippets", Form::kMcp, "description", 73,
       "List all snippets. Optional groupKey, limit (default 50), includeContent."},
      {"search_snippets", Form::kMcp, "description", 94,
       "Search snippets by keyword (description, abbreviation). Optional groupKey, limit (default "
       "20)."},
      {"get_snippet", Form::kMcp, "description", 74,
       "Get full snippet content including all files, environments, abbreviations."},
      {"create_snippet", Form::kMcp, "description", 74,
       "Create a regular snippet. description + files required; optional groupKey."},
      {"update_snippet", Form::kMcp, "description", 151,
       "Partially update a snippet by snippetKey. Only provided fields are changed: description, "
       "files (replaces ALL files), groupKey (moves to another group)."},
      {"delete_snippet", Form::kMcp, "description", 87,
       "Delete a snippet by snippetKey. Plugins are snippets too, so this also deletes plugins."},
      {"list_groups", Form::kMcp, "description", 107,
       "List all groups (including the root group, flagged with isRoot=true) with title, superKey "
       "and snippetCount."},
      {"create_group", Form::kMcp, "description", 80,
       "Create a group. title required; optional parentKey (defaults to the root group)."},
      {"clipboard_list", Form::kMcp, "description", 271,
       "List clipboard history (most recent first). Optional group filter ('text'/'image'/'files') "
       "and limit (default 20). Text values are truncated to 2000 chars with a truncated flag; "
       "image items return metadata only (width/height, no base64); file items include the path "
       "list."},
      {"clipboard_list", Form::kMcp, "limit.description", 22, "Max items (default 20)"},
      {"clipboard_list", Form::kMcp, "group.description", 20, "Optional type filter"},
      {"clipboard_search", Form::kMcp, "description", 147,
       "Search clipboard history by keyword. query required; limit optional (default 20). Matches "
       "text content; image/files items are matched by note only."},
      {"clipboard_search", Form::kMcp, "limit.description", 22, "Max items (default 20)"},
      {"clipboard_write", Form::kMcp, "description", 35, "Write text to the system clipboard."},
      {"capture_screen", Form::kMcp, "description", 255,
       "Capture the screen (monitor at cursor, fallback to primary display) and save it as a PNG "
       "in the app temp dir. Returns the absolute path, width and height; chain with ocr_recognize "
       "for a screenshot→OCR flow. Requires screen recording permission on macOS."},
      {"insert_snippet", Form::kMcp, "description", 373,
       "Insert a snippet's FIRST file content into the user's current foreground app, via the same "
       "paste pipeline as abbreviation expansion (automatic FillIn variables like clipboard/cursor "
       "are processed; insertion is asynchronous). Interactive FillIn variables "
       "(%filltext&name=x%, %date%, etc.) are not supported headlessly and return an error. Plugin "
       "snippets cannot be inserted."},
      {"ocr_recognize", Form::kMcp, "description", 295,
       "Recognize text in an image with the built-in OCR engine (native engine by default). "
       "Provide exactly one of `path` (absolute local image path) or `imageBase64` (base64 image, "
       "data URL prefix allowed). Returns plain text by default; set includeBlocks=true for "
       "per-block coordinates and confidence."},
      {"ocr_recognize", Form::kMcp, "path.description", 106,
       "Absolute path to a local image (png/jpg/jpeg/webp/gif/qoi, max 20MB). Mutually exclusive "
       "with imageBase64."},
      {"ocr_recognize", Form::kMcp, "imageBase64.description", 87,
       "Base64-encoded image content (data URL prefix tolerated). Mutually exclusive with path."},
      {"ocr_recognize", Form::kMcp, "languages.description", 87,
       "Language codes. Default [\"en\",\"zh\"]. Supported: en, zh, ja, ko, de, fr, es, ru, pt, "
       "it."},
      {"ocr_recognize", Form::kMcp, "provider.description", 66,
       "OCR engine, default 'auto'. Call ocr_status to check availability."},
      {"ocr_recognize", Form::kMcp, "paddleModelVersion.description", 76,
       "PaddleOCR model set: 'server' (default, more accurate) or 'mobile' (faster)."},
      {"ocr_recognize", Form::kMcp, "includeBlocks.description", 73,
       "Include per-text-block coordinates/confidence. Default false (text only)."},
      {"ocr_status", Form::kMcp, "description", 159,
       "Check built-in OCR availability: whether PaddleOCR is supported on this platform and "
       "whether model files are downloaded. Call before ocr_recognize when unsure."},
      {"ocr_download_models", Form::kMcp, "description", 125,
       "Download PaddleOCR model files (~165MB server, ~21MB mobile). Required once before "
       "ocr_recognize can use the paddle provider."},
      {"ocr_download_models", Form::kMcp, "modelVersion.description", 40,
       "Model set to download. Default 'server'."},
      {"insert_text", Form::kMcp, "description", 279,
       "Insert arbitrary text into the user's current foreground app through the same paste "
       "pipeline as expansion (clipboard write → paste → clipboard restore). Secure Input "
       "(password fields) falls back to clipboard-only. Returns the outcome ('inserted' | 'copied' "
       "| 'secure-input')."},
      {"insert_text", Form::kMcp, "text.description", 25, "Text to insert (max 1MB)."},
      {"read_selection", Form::kMcp, "description", 249,
       "Read the text currently selected in the foreground app. On macOS this uses Accessibility "
       "(no side effects); otherwise it falls back to a simulated copy with clipboard restore. "
       "Errors when nothing is selected or the app does not expose its selection."},
      {"screenshot_and_ocr", Form::kMcp, "description", 199,
       "One-call screenshot + OCR: captures the screen (monitor at cursor, fallback primary) and "
       "recognizes its text. Use this instead of chaining capture_screen + ocr_recognize when only "
       "the text is needed."},
      {"screenshot_and_ocr", Form::kMcp, "includeBlocks.description", 61,
       "Include per-text-block coordinates/confidence. Default false."},
      {"create_plugin", Form::kAi, "description", 162,
       "Create a Tavrel plugin from manifest and files. In Tavrel one snippet can contain multiple "
       "files; inserting the snippet writes to all of them. Returns snippetKey."},
      {"create_plugin", Form::kAi, "manifest.description", 19, "plugin.json content"},
      {"create_plugin", Form::kAi, "groupKey.description", 18, "Optional group key"},
      {"list_plugins", Form::kAi, "description", 46,
       "List Tavrel plugins. Optional groupKey filter."},
      {"get_plugin_schema", Form::kAi, "description", 51,
       "Get plugin.json JSON Schema for generating plugins."},
      {"get_plugin_snippet", Form::kAi, "description", 63,
       "Get a Tavrel plugin snippet (metadata and files) by snippetKey."},
      {"find_groups_by_title", Form::kAi, "description", 27, "Find groups by exact title."},
      {"find_snippets_by_name", Form::kAi, "description", 88,
       "Find snippets by exact description/name, optionally filtered by groupKey and pluginOnly."},
      {"list_snippets", Form::kAi, "description", 160,
       "List all snippets in the user's Tavrel library. Optional groupKey filter. Set "
       "includeContent=true to include first-file content in results. Default limit is 50."},
      {"list_snippets", Form::kAi, "groupKey.description", 29, "Optional: filter by group key"},
      {"list_snippets", Form::kAi, "limit.description", 34, "Max results to return (default 50)"},
      {"list_snippets", Form::kAi, "includeContent.description", 37,
       "Include first-file content in results"},
      {"search_snippets", Form::kAi, "description", 103,
       "Search snippets by keyword (matches description and abbreviation). Returns up to 20 "
       "results by default."},
      {"search_snippets", Form::kAi, "query.description", 14, "Search keyword"},
      {"search_snippets", Form::kAi, "groupKey.description", 36,
       "Optional: restrict search to a group"},
      {"search_snippets", Form::kAi, "limit.description", 24, "Max results (default 20)"},
      {"get_snippet", Form::kAi, "description", 96,
       "Get the full content of a snippet including all files, environments, abbreviations, and "
       "content."},
      {"get_snippet", Form::kAi, "snippetKey.description", 51,
       "Snippet key (from list_snippets or search_snippets)"},
      {"create_snippet", Form::kAi, "description", 67,
       "Create a regular (non-plugin) snippet in the user's Tavrel library."},
      {"create_snippet", Form::kAi, "description.description", 34,
       "Snippet display name / description"},
      {"create_snippet", Form::kAi, "files.description", 148,
       "List of files; each has filename and content. File env is inferred from extension (.js, "
       ".py, .sh, .html, .json → respective env; others → plain)"},
      {"create_snippet", Form::kAi, "groupKey.description", 61,
       "Optional group key; if omitted, uses or creates the MCP group"},
      {"update_snippet", Form::kAi, "description", 212,
       "Partially update a snippet by snippetKey. Only provided fields are changed: description, "
       "files (replaces ALL files; env inferred from extension like create_snippet), groupKey "
       "(moves the snippet to another group)."},
      {"update_snippet", Form::kAi, "snippetKey.description", 21, "Snippet key to update"},
      {"update_snippet", Form::kAi, "description.description", 30,
       "New display name / description"},
      {"update_snippet", Form::kAi, "files.description", 57,
       "Full replacement file list; each has filename and content"},
      {"update_snippet", Form::kAi, "groupKey.description", 26, "Move snippet to this group"},
      {"delete_snippet", Form::kAi, "description", 87,
       "Delete a snippet by snippetKey. Plugins are snippets too, so this also deletes plugins."},
      {"delete_snippet", Form::kAi, "snippetKey.description", 21, "Snippet key to delete"},
      {"list_groups", Form::kAi, "description", 107,
       "List all groups (including the root group, flagged with isRoot=true) with title, superKey "
       "and snippetCount."},
      {"create_group", Form::kAi, "description", 80,
       "Create a group. title required; optional parentKey (defaults to the root group)."},
      {"create_group", Form::kAi, "title.description", 11, "Group title"},
      {"create_group", Form::kAi, "parentKey.description", 53,
       "Optional parent group key; defaults to the root group"},
      {"clipboard_list", Form::kAi, "description", 197,
       "List clipboard history (most recent first). Optional group filter ('text'/'image'/'files') "
       "and limit (default 20). Text values truncated to 2000 chars (truncated flag); images "
       "return metadata only."},
      {"clipboard_search", Form::kAi, "description", 111,
       "Search clipboard history by keyword (matches text content; image/files matched by note "
       "only). Default limit 20."},
      {"clipboard_write", Form::kAi, "description", 35, "Write text to the system clipboard."},
      {"capture_screen", Form::kAi, "description", 186,
       "Capture the screen (monitor at cursor, fallback primary display), save as PNG in the app "
       "temp dir, return the absolute path + width/height. Chain with ocr_recognize for "
       "screenshot→OCR."},
      {"insert_snippet", Form::kAi, "description", 252,
       "Insert a snippet's FIRST file content into the user's current foreground app (same paste "
       "pipeline as abbreviation expansion; asynchronous). Interactive FillIn variables "
       "(%filltext&name=x%, %date%, etc.) are rejected; plugin snippets cannot be inserted."},
  };
  std::map<std::tuple<std::string, Form, std::string>, std::string> found;
  auto gather = [&](const json& list, Form form) {
    for (const json& entry : list) {
      const json& definition = form == Form::kMcp ? entry : entry.at("function");
      const std::string tool = definition.at("name");
      found[{tool, form, "description"}] = definition.at("description");
      const json& schema = definition.at(form == Form::kMcp ? "inputSchema" : "parameters");
      const json properties = schema.value("properties", json::object());
      for (const auto& [property, value] : properties.items()) {
        if (value.contains("description"))
          found[{tool, form, property + ".description"}] = value.at("description");
        if (value.contains("items")) {
          EXPECT_FALSE(value.at("items").contains("description")) << tool;
        }
      }
    }
  };
  gather(mcp_tools_list(), Form::kMcp);
  gather(get_tools_for_ai(), Form::kAi);
  for (const Text& t : texts) {
    EXPECT_EQ(t.text.size(), t.bytes) << t.tool << " " << t.where;
    const auto it = found.find({std::string(t.tool), t.form, std::string(t.where)});
    ASSERT_NE(it, found.end()) << t.tool << " " << t.where;
    EXPECT_EQ(it->second, t.text) << t.tool << " " << t.where;
    found.erase(it);
  }
  for (const auto& [where, text] : found) {
    ADD_FAILURE() << "a text no Part gives: " << std::get<0>(where) << " " << std::get<2>(where)
                  << ": " << text;
  }
}

json without_descriptions(json value) {
  if (value.is_object()) {
    if (value.contains("description") && value["description"].is_string())
      value.erase("description");
    for (auto& [key, member] : value.items()) member = without_descriptions(member);
  }
  return value;
}

// Each input schema with its descriptions taken out, as written: the
// properties' names, types, enumerations and items, `required` in its own
// order, every object's members in byte order.
TEST(Catalogue, SchemaShapesAsWritten) {
  const std::string kSame = "same";
  const std::string kNotInAi = "none";
  const struct {
    std::string_view tool;
    std::string mcp;
    std::string ai;
  } shapes[] = {
      {"create_plugin",
       R"({"properties":{"files":{"items":{"properties":{"content":{"type":"string"},"filename":{"type":"string"}},"type":"object"},"type":"array"},"groupKey":{"type":"string"},"manifest":{"type":"object"}},"required":["manifest","files"],"type":"object"})",
       kSame},
      {"list_plugins", R"({"properties":{"groupKey":{"type":"string"}},"type":"object"})", kSame},
      {"get_plugin_schema", R"({"type":"object"})", kSame},
      {"get_plugin_snippet",
       R"({"properties":{"snippetKey":{"type":"string"}},"required":["snippetKey"],"type":"object"})",
       kSame},
      {"find_groups_by_title",
       R"({"properties":{"title":{"type":"string"}},"required":["title"],"type":"object"})", kSame},
      {"find_snippets_by_name",
       R"({"properties":{"groupKey":{"type":"string"},"name":{"type":"string"},"pluginOnly":{"type":"boolean"}},"required":["name"],"type":"object"})",
       kSame},
      {"list_snippets",
       R"({"properties":{"groupKey":{"type":"string"},"includeContent":{"type":"boolean"},"limit":{"type":"number"}},"type":"object"})",
       kSame},
      {"search_snippets",
       R"({"properties":{"groupKey":{"type":"string"},"limit":{"type":"number"},"query":{"type":"string"}},"required":["query"],"type":"object"})",
       kSame},
      {"get_snippet",
       R"({"properties":{"snippetKey":{"type":"string"}},"required":["snippetKey"],"type":"object"})",
       kSame},
      {"create_snippet",
       R"({"properties":{"description":{"type":"string"},"files":{"items":{"properties":{"content":{"type":"string"},"filename":{"type":"string"}},"type":"object"},"type":"array"},"groupKey":{"type":"string"}},"required":["description","files"],"type":"object"})",
       R"({"properties":{"description":{"type":"string"},"files":{"items":{"properties":{"content":{"type":"string"},"filename":{"type":"string"}},"required":["filename","content"],"type":"object"},"type":"array"},"groupKey":{"type":"string"}},"required":["description","files"],"type":"object"})"},
      {"update_snippet",
       R"({"properties":{"description":{"type":"string"},"files":{"items":{"properties":{"content":{"type":"string"},"filename":{"type":"string"}},"type":"object"},"type":"array"},"groupKey":{"type":"string"},"snippetKey":{"type":"string"}},"required":["snippetKey"],"type":"object"})",
       R"({"properties":{"description":{"type":"string"},"files":{"items":{"properties":{"content":{"type":"string"},"filename":{"type":"string"}},"required":["filename","content"],"type":"object"},"type":"array"},"groupKey":{"type":"string"},"snippetKey":{"type":"string"}},"required":["snippetKey"],"type":"object"})"},
      {"delete_snippet",
       R"({"properties":{"snippetKey":{"type":"string"}},"required":["snippetKey"],"type":"object"})",
       kSame},
      {"list_groups", R"({"properties":{},"type":"object"})", kSame},
      {"create_group",
       R"({"properties":{"parentKey":{"type":"string"},"title":{"type":"string"}},"required":["title"],"type":"object"})",
       kSame},
      {"clipboard_list",
       R"({"properties":{"group":{"enum":["text","image","files"],"type":"string"},"limit":{"type":"number"}},"type":"object"})",
       kSame},
      {"clipboard_search",
       R"({"properties":{"limit":{"type":"number"},"query":{"type":"string"}},"required":["query"],"type":"object"})",
       kSame},
      {"clipboard_write",
       R"({"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"})", kSame},
      {"capture_screen", R"({"properties":{},"type":"object"})", kSame},
      {"insert_snippet",
       R"({"properties":{"snippetKey":{"type":"string"}},"required":["snippetKey"],"type":"object"})",
       kSame},
      {"ocr_recognize",
       R"({"properties":{"imageBase64":{"type":"string"},"includeBlocks":{"type":"boolean"},"languages":{"items":{"type":"string"},"type":"array"},"paddleModelVersion":{"enum":["server","mobile"],"type":"string"},"path":{"type":"string"},"provider":{"enum":["paddle","auto","macOS","windows","tesseract"],"type":"string"}},"type":"object"})",
       kNotInAi},
      {"ocr_status", R"({"properties":{},"type":"object"})", kNotInAi},
      {"ocr_download_models",
       R"({"properties":{"modelVersion":{"enum":["server","mobile"],"type":"string"}},"type":"object"})",
       kNotInAi},
      {"insert_text",
       R"({"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"})",
       kNotInAi},
      {"read_selection", R"({"properties":{},"type":"object"})", kNotInAi},
      {"screenshot_and_ocr",
       R"({"properties":{"includeBlocks":{"type":"boolean"}},"type":"object"})", kNotInAi},
  };
  const json mcp = mcp_tools_list();
  const json ai = get_tools_for_ai();
  ASSERT_EQ(std::size(shapes), 25u);
  for (const auto& s : shapes) {
    EXPECT_EQ(without_descriptions(schema_of(mcp, Form::kMcp, s.tool)).dump(), s.mcp) << s.tool;
    const json ai_schema = schema_of(ai, Form::kAi, s.tool);
    if (s.ai == kNotInAi) {
      EXPECT_TRUE(ai_schema.is_null()) << s.tool;
    } else {
      EXPECT_EQ(without_descriptions(ai_schema).dump(), s.ai == kSame ? s.mcp : s.ai) << s.tool;
    }
  }
}

void each_schema(const std::function<void(const std::string& tool, const json& schema)>& visit) {
  for (const json& tool : mcp_tools_list()) visit(tool.at("name"), tool.at("inputSchema"));
  for (const json& tool : get_tools_for_ai())
    visit(tool.at("function").at("name"), tool.at("function").at("parameters"));
}

// Every leaf a string; every object schema of the form `type`,
// `properties`, and `required` only when it names something, each name a
// property; `properties` left out only by get_plugin_schema.
void check_object_schema(const std::string& tool, const json& schema) {
  EXPECT_EQ(schema.at("type"), "object") << tool;
  for (const auto& [key, value] : schema.items()) {
    EXPECT_TRUE(key == "type" || key == "properties" || key == "required") << tool << ": " << key;
  }
  if (tool != "get_plugin_schema") {
    ASSERT_TRUE(schema.contains("properties")) << tool;
  }
  if (schema.contains("required")) {
    ASSERT_FALSE(schema.at("required").empty()) << tool;
    for (const json& name : schema.at("required"))
      EXPECT_TRUE(schema.at("properties").contains(name)) << tool;
  }
  const json properties = schema.value("properties", json::object());
  for (const auto& [name, property] : properties.items()) {
    for (const auto& [key, value] : property.items()) {
      EXPECT_TRUE(key == "type" || key == "description" || key == "enum" || key == "items")
          << tool << "." << name;
    }
    if (property.contains("items") && property.at("items").at("type") == "object") {
      check_object_schema(tool, property.at("items"));
    }
  }
}

bool only_strings(const json& value) {
  if (value.is_object() || value.is_array()) {
    return std::all_of(value.begin(), value.end(),
                       [](const json& member) { return only_strings(member); });
  }
  return value.is_string();
}

TEST(Catalogue, EverySchemaKeepsTheRules) {
  EXPECT_TRUE(only_strings(mcp_tools_list()));
  EXPECT_TRUE(only_strings(get_tools_for_ai()));
  each_schema(check_object_schema);
  EXPECT_EQ(schema_of(mcp_tools_list(), Form::kMcp, "get_plugin_schema").dump(),
            R"({"type":"object"})");
}

std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(Catalogue, DefinitionsWrittenInKeyOrder) {
  for (const json& tool : mcp_tools_list()) {
    EXPECT_EQ(keys(tool), (std::vector<std::string>{"description", "inputSchema", "name"}));
    const std::string text = tool.dump();
    EXPECT_TRUE(text.starts_with(R"({"description":")")) << text;
    EXPECT_TRUE(text.ends_with(R"(,"name":")" + tool.at("name").get<std::string>() + "\"}"))
        << text;
  }
  for (const json& tool : get_tools_for_ai()) {
    EXPECT_EQ(keys(tool), (std::vector<std::string>{"function", "type"}));
    EXPECT_EQ(tool.at("type"), "function");
    EXPECT_EQ(keys(tool.at("function")),
              (std::vector<std::string>{"description", "name", "parameters"}));
    EXPECT_TRUE(tool.dump().ends_with(R"(},"type":"function"})"));
  }
}

TEST(Catalogue, EachCallGivesAFreshEqualValue) {
  json first = mcp_tools_list();
  json first_ai = get_tools_for_ai();
  EXPECT_EQ(first, mcp_tools_list());
  EXPECT_EQ(first_ai, get_tools_for_ai());
  first[0]["name"] = "changed";
  first.erase(1);
  first_ai.clear();
  EXPECT_EQ(mcp_tools_list().size(), 25u);
  EXPECT_EQ(mcp_tools_list()[0]["name"], "create_plugin");
  EXPECT_EQ(get_tools_for_ai().size(), 19u);
}

// --- JSON Schema, by valijson ---------------------------------------------

json load(const std::string& name) {
  std::ifstream in(std::string(TVL_MCP_TEST_DATA) + "/" + name);
  return json::parse(in);
}

// Throws when the parser finds no schema in `schema`.
std::unique_ptr<valijson::Schema> parsed(const json& schema) {
  auto out = std::make_unique<valijson::Schema>();
  valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
  valijson::adapters::NlohmannJsonAdapter adapter(schema);
  parser.populateSchema(adapter, *out);
  return out;
}

bool valid(const std::unique_ptr<valijson::Schema>& schema, const json& value) {
  valijson::Validator validator(valijson::Validator::kStrongTypes);
  valijson::adapters::NlohmannJsonAdapter adapter(value);
  return validator.validate(*schema, adapter, nullptr);
}

TEST(Catalogue, EveryInputSchemaIsJsonSchemaDraft7) {
  const auto meta = parsed(load("json-schema-draft-07.json"));
  // The meta-schema refuses what is no schema, or accepting ours proves nothing.
  EXPECT_FALSE(valid(meta, json::parse(R"({"type":"objekt"})")));
  EXPECT_FALSE(valid(meta, json::parse(R"({"type":"object","required":"name"})")));
  EXPECT_FALSE(valid(meta, json::parse(R"({"properties":{"a":5}})")));
  int schemas = 0;
  each_schema([&](const std::string& tool, const json& schema) {
    ++schemas;
    EXPECT_TRUE(valid(meta, schema)) << tool;
    const auto own = parsed(schema);
    // The arguments a tool requires are what its schema holds a call to.
    const bool requires_some = schema.contains("required");
    EXPECT_EQ(valid(own, json::object()), !requires_some) << tool;
    EXPECT_FALSE(valid(own, json::array())) << tool;
  });
  EXPECT_EQ(schemas, 44);
}

TEST(Catalogue, SchemasHoldCallsAsClientsWouldMake) {
  const json mcp = mcp_tools_list();
  const json ai = get_tools_for_ai();
  const struct {
    Form form;
    std::string_view tool;
    std::string_view arguments;
    bool valid;
  } cases[] = {
      {Form::kMcp, "create_plugin",
       R"({"manifest":{"title":"T"},"files":[{"filename":"a","content":"b"}]})", true},
      {Form::kMcp, "create_plugin", R"({"manifest":"{\"title\":\"T\"}","files":[]})", false},
      {Form::kMcp, "create_plugin", R"({"manifest":{}})", false},
      {Form::kMcp, "clipboard_list", R"({"group":"image","limit":5})", true},
      {Form::kMcp, "clipboard_list", R"({"group":"images"})", false},
      {Form::kMcp, "ocr_recognize", R"({"path":"/a.png","imageBase64":"AAAA"})", true},
      {Form::kMcp, "ocr_recognize", R"({"provider":"paddle","languages":["en","zh"]})", true},
      {Form::kMcp, "ocr_recognize", R"({"provider":"MACOS"})", false},
      {Form::kMcp, "ocr_recognize", R"({"languages":["en",1]})", false},
      {Form::kMcp, "find_snippets_by_name", R"({"name":"Clock","pluginOnly":"yes"})", false},
      {Form::kAi, "update_snippet",
       R"({"snippetKey":"k","files":[{"filename":"a","content":"b"}]})", true},
      {Form::kAi, "update_snippet", R"({"snippetKey":"k","files":[{"filename":"a"}]})", false},
  };
  for (const auto& c : cases) {
    const json& list = c.form == Form::kMcp ? mcp : ai;
    EXPECT_EQ(valid(parsed(schema_of(list, c.form, c.tool)), json::parse(c.arguments)), c.valid)
        << c.tool << " " << c.arguments;
  }
}

// Two places where the schemas say less than the readers ask, kept as they
// are: a `limit` is typed "number" while only a whole count reads, and the
// MCP file entries require neither key while every file needs both.
TEST(Catalogue, WhereTheSchemasAreLooserThanTheReaders) {
  const json mcp = mcp_tools_list();
  const json twenty = json::parse(R"({"limit":20.0})");
  EXPECT_TRUE(valid(parsed(schema_of(mcp, Form::kMcp, "list_snippets")), twenty));
  EXPECT_EQ(read_params<ListSnippetsParams>(twenty).error().text(),
            "invalid type: floating point `20.0`, expected usize");

  const json half_file = json::parse(R"({"description":"d","files":[{"filename":"a.js"}]})");
  EXPECT_TRUE(valid(parsed(schema_of(mcp, Form::kMcp, "create_snippet")), half_file));
  EXPECT_FALSE(
      valid(parsed(schema_of(get_tools_for_ai(), Form::kAi, "create_snippet")), half_file));
  EXPECT_EQ(read_params<CreateSnippetParams>(half_file).error().text(), "missing field `content`");
}

}  // namespace
}  // namespace tvl_mcp
