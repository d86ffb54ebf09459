// The tools' argument records read from a call's `arguments`: what each
// form reads to, and the exact text of every way it fails, in the order the
// rules give them (a wrong value before a missing key, the key that sorts
// first of two wrong values, a wrong element before a surplus).

#include "tvl_mcp/tool_params.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tvl_mcp {
namespace {

using nlohmann::json;

template <class P>
std::string error_of(const json& arguments) {
  auto read = read_params<P>(arguments);
  return read ? std::string() : read.error().text();
}

const std::map<std::string_view, std::string (*)(const json&)> kReaders = {
    {"find_groups_by_title", &error_of<FindGroupsByTitleParams>},
    {"get_snippet", &error_of<GetSnippetParams>},
    {"get_plugin_snippet", &error_of<GetPluginSnippetParams>},
    {"delete_snippet", &error_of<DeleteSnippetParams>},
    {"insert_snippet", &error_of<InsertSnippetParams>},
    {"search_snippets", &error_of<SearchSnippetsParams>},
    {"find_snippets_by_name", &error_of<FindSnippetsByNameParams>},
    {"list_snippets", &error_of<ListSnippetsParams>},
    {"create_plugin", &error_of<CreatePluginParams>},
    {"create_snippet", &error_of<CreateSnippetParams>},
    {"update_snippet", &error_of<UpdateSnippetParams>},
    {"create_group", &error_of<CreateGroupParams>},
    {"clipboard_search", &error_of<ClipboardSearchParams>},
    {"clipboard_list", &error_of<ClipboardListParams>},
    {"clipboard_write", &error_of<ClipboardWriteParams>},
    {"insert_text", &error_of<InsertTextParams>},
    {"ocr_recognize", &error_of<OcrRecognizeParams>},
    {"ocr_download_models", &error_of<OcrDownloadModelsParams>},
};

TEST(ToolParams, FailuresAndTheirTexts) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;  // JSON text; null stands for a call without arguments
    std::string_view error;
  };
  const Case cases[] = {
      // Neither an object nor an array.
      {"list_snippets", "null", "invalid type: null, expected struct ListSnippetsParams"},
      {"clipboard_list", "null", "invalid type: null, expected struct ClipboardListParams"},
      {"delete_snippet", R"("k1")",
       R"(invalid type: string "k1", expected struct DeleteSnippetParams)"},
      {"create_plugin", "true", "invalid type: boolean `true`, expected struct CreatePluginParams"},
      {"ocr_recognize", "3", "invalid type: integer `3`, expected struct OcrRecognizeParams"},
      // Keys are matched exactly; a required one is missing only after every member was read.
      {"get_snippet", "{}", "missing field `snippetKey`"},
      {"get_snippet", R"({"SnippetKey":"k1"})", "missing field `snippetKey`"},
      {"find_groups_by_title", R"({"Title":"Work"})", "missing field `title`"},
      {"clipboard_write", R"({"Text":"x"})", "missing field `text`"},
      {"insert_text", "{}", "missing field `text`"},
      {"search_snippets", R"({"limit":10})", "missing field `query`"},
      {"search_snippets", R"({"limit":"x"})", R"(invalid type: string "x", expected usize)"},
      {"clipboard_search", R"({"limit":10})", "missing field `query`"},
      {"clipboard_search", R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {"create_snippet", R"({"files":3})", "invalid type: integer `3`, expected a sequence"},
      {"create_snippet", "{}", "missing field `description`"},
      {"create_plugin", "{}", "missing field `manifest`"},
      {"create_plugin", R"({"files":[]})", "missing field `manifest`"},
      {"create_plugin", R"({"manifest":{}})", "missing field `files`"},
      {"update_snippet", R"({"description":"d"})", "missing field `snippetKey`"},
      {"create_group", R"({"parentKey":"p"})", "missing field `title`"},
      // Of two wrong values, the one whose key sorts first.
      {"search_snippets", R"({"query":5,"limit":"x"})",
       R"(invalid type: string "x", expected usize)"},
      {"find_snippets_by_name", R"({"name":"Clock","pluginOnly":1,"groupKey":7})",
       "invalid type: integer `7`, expected a string"},
      {"ocr_recognize", R"({"provider":5,"languages":"en"})",
       R"(invalid type: string "en", expected a sequence)"},
      {"create_snippet", R"({"groupKey":1,"files":2})",
       "invalid type: integer `2`, expected a sequence"},
      // Texts.
      {"get_snippet", R"({"snippetKey":null})", "invalid type: null, expected a string"},
      {"get_snippet", R"({"snippetKey":42})", "invalid type: integer `42`, expected a string"},
      {"clipboard_search", R"({"query":null})", "invalid type: null, expected a string"},
      {"search_snippets", R"({"query":"q","groupKey":7})",
       "invalid type: integer `7`, expected a string"},
      {"create_group", R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {"create_snippet", R"({"description":"d","files":[],"groupKey":false})",
       "invalid type: boolean `false`, expected a string"},
      {"ocr_recognize", R"({"path":["a"]})", "invalid type: sequence, expected a string"},
      {"ocr_download_models", R"({"modelVersion":1})",
       "invalid type: integer `1`, expected a string"},
      // Counts: whole numbers from 0 to 2^64 - 1, nothing converted.
      {"list_snippets", R"({"limit":20.0})", "invalid type: floating point `20.0`, expected usize"},
      {"list_snippets", R"({"limit":2e1})", "invalid type: floating point `20.0`, expected usize"},
      {"list_snippets", R"({"limit":"20"})", R"(invalid type: string "20", expected usize)"},
      {"list_snippets", R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {"search_snippets", R"({"query":"q","limit":-5})",
       "invalid value: integer `-5`, expected usize"},
      {"list_snippets", R"({"limit":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {"clipboard_search", R"({"query":"q","limit":5.0})",
       "invalid type: floating point `5.0`, expected usize"},
      {"clipboard_list", R"({"limit":true})", "invalid type: boolean `true`, expected usize"},
      {"clipboard_list", R"({"limit":[1]})", "invalid type: sequence, expected usize"},
      // Flags.
      {"list_snippets", R"({"includeContent":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {"list_snippets", R"({"includeContent":1})", "invalid type: integer `1`, expected a boolean"},
      {"find_snippets_by_name", R"({"name":"n","pluginOnly":{}})",
       "invalid type: map, expected a boolean"},
      {"ocr_recognize", R"({"includeBlocks":1})", "invalid type: integer `1`, expected a boolean"},
      {"ocr_recognize", R"({"includeBlocks":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      // Lists: the first element that fails, which the text does not place.
      {"ocr_recognize", R"({"languages":"en"})",
       R"(invalid type: string "en", expected a sequence)"},
      {"ocr_recognize", R"({"languages":["en",1]})",
       "invalid type: integer `1`, expected a string"},
      {"ocr_recognize", R"({"languages":[null]})", "invalid type: null, expected a string"},
      {"create_snippet", R"({"description":"d","files":null})",
       "invalid type: null, expected a sequence"},
      {"create_plugin", R"({"manifest":{},"files":null})",
       "invalid type: null, expected a sequence"},
      {"update_snippet", R"({"snippetKey":"k","files":{}})",
       "invalid type: map, expected a sequence"},
      // The file entries, each a record of its own.
      {"create_plugin", R"({"manifest":{},"files":[7]})",
       "invalid type: integer `7`, expected struct McpFileInput"},
      {"create_snippet",
       R"({"description":"d","files":[["a","1"],["b","2"],["c","3"],["d","4"],["e","5"],["f","6"],["g","7"],["h","8"],["i","9"],7]})",
       "invalid type: integer `7`, expected struct McpFileInput"},
      {"create_snippet", R"({"description":"d","files":[["a"]]})",
       "invalid length 1, expected struct McpFileInput with 2 elements"},
      {"create_snippet", R"({"description":"d","files":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {"create_snippet", R"({"description":"d","files":[{"filename":"a"}]})",
       "missing field `content`"},
      {"create_snippet", R"({"description":"d","files":[{}]})", "missing field `filename`"},
      {"update_snippet", R"({"snippetKey":"k","files":[{"filename":5,"content":"x"}]})",
       "invalid type: integer `5`, expected a string"},
      // The array form: too short where a required or positional field stands...
      {"get_snippet", "[]", "invalid length 0, expected struct GetSnippetParams with 1 element"},
      {"get_plugin_snippet", "[]",
       "invalid length 0, expected struct GetPluginSnippetParams with 1 element"},
      {"delete_snippet", "[]",
       "invalid length 0, expected struct DeleteSnippetParams with 1 element"},
      {"insert_snippet", "[]",
       "invalid length 0, expected struct InsertSnippetParams with 1 element"},
      {"find_groups_by_title", "[]",
       "invalid length 0, expected struct FindGroupsByTitleParams with 1 element"},
      {"search_snippets", "[]",
       "invalid length 0, expected struct SearchSnippetsParams with 3 elements"},
      {"find_snippets_by_name", "[]",
       "invalid length 0, expected struct FindSnippetsByNameParams with 3 elements"},
      {"create_plugin", R"([{},[]])",
       "invalid length 2, expected struct CreatePluginParams with 3 elements"},
      {"create_snippet", R"(["d"])",
       "invalid length 1, expected struct CreateSnippetParams with 3 elements"},
      {"update_snippet", "[]",
       "invalid length 0, expected struct UpdateSnippetParams with 4 elements"},
      {"create_group", "[]", "invalid length 0, expected struct CreateGroupParams with 2 elements"},
      {"clipboard_search", "[]",
       "invalid length 0, expected struct ClipboardSearchParams with 2 elements"},
      {"clipboard_write", "[]",
       "invalid length 0, expected struct ClipboardWriteParams with 1 element"},
      {"insert_text", "[]", "invalid length 0, expected struct InsertTextParams with 1 element"},
      // ...too long after every element read...
      {"get_snippet", R"(["k1","k2"])", "invalid length 2, expected fewer elements in array"},
      {"find_snippets_by_name", R"(["Clock",null,true,1])",
       "invalid length 4, expected fewer elements in array"},
      {"list_snippets", "[null,null,null,null]",
       "invalid length 4, expected fewer elements in array"},
      {"update_snippet", R"(["k",null,null,null,null])",
       "invalid length 5, expected fewer elements in array"},
      {"clipboard_search", R"(["q",3,4])", "invalid length 3, expected fewer elements in array"},
      {"clipboard_list", R"([1,"text",3])", "invalid length 3, expected fewer elements in array"},
      {"clipboard_write", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {"insert_text", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {"ocr_recognize", "[null,null,null,null,null,null,null]",
       "invalid length 7, expected fewer elements in array"},
      {"ocr_download_models", R"(["server","mobile"])",
       "invalid length 2, expected fewer elements in array"},
      // ...and an element of the wrong kind before a surplus.
      {"search_snippets", R"(["hi",5])", "invalid type: integer `5`, expected a string"},
      {"clipboard_list", R"(["text"])", R"(invalid type: string "text", expected usize)"},
      {"get_snippet", R"([1,2])", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    const auto reader = kReaders.find(c.tool);
    ASSERT_NE(reader, kReaders.end()) << c.tool;
    EXPECT_EQ(reader->second(json::parse(c.arguments)), c.error) << c.tool << " " << c.arguments;
  }
}

template <class P>
struct Reads {
  std::string_view arguments;
  P expected;
};

template <class P>
void expect_reads(std::initializer_list<Reads<P>> cases) {
  for (const Reads<P>& c : cases) {
    auto read = read_params<P>(json::parse(c.arguments));
    ASSERT_TRUE(read.has_value()) << c.arguments << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.arguments;
  }
}

constexpr std::uint64_t kMost = 18446744073709551615ULL;

TEST(ToolParams, LookupRecordsRead) {
  expect_reads<GetSnippetParams>({
      {R"({"snippetKey":"k1","extra":[1,{"snippetKey":2}]})", {"k1"}},
      {R"(["k1"])", {"k1"}},
      {R"({"snippetKey":""})", {""}},
  });
  expect_reads<FindGroupsByTitleParams>({{R"({"title":"Work"})", {"Work"}}, {R"([""])", {""}}});
  expect_reads<SearchSnippetsParams>({
      {R"(["hi"])", {"hi", std::nullopt, std::nullopt}},
      {R"(["hi",null,5])", {"hi", std::nullopt, 5}},
      {R"({"query":"q","groupKey":"","limit":0})", {"q", "", 0}},
      {R"({"query":"q","limit":18446744073709551615})", {"q", std::nullopt, kMost}},
      {R"({"query":"q","limit":null,"groupKey":null})", {"q", std::nullopt, std::nullopt}},
  });
  expect_reads<FindSnippetsByNameParams>({
      {R"(["Clock",null,true])", {"Clock", std::nullopt, true}},
      {R"({"pluginOnly":false,"groupKey":"g","name":"Clock"})", {"Clock", "g", false}},
  });
  expect_reads<ListSnippetsParams>({
      {"{}", {}},
      {"[]", {}},
      {R"({"limit":0,"includeContent":null})", {std::nullopt, 0, std::nullopt}},
      {R"([null,3])", {std::nullopt, 3, std::nullopt}},
      {R"(["g",50,true])", {"g", 50, true}},
  });
}

TEST(ToolParams, CreationRecordsRead) {
  const auto files = std::vector<McpFileInput>{{"a.js", "x"}, {"b", ""}};
  expect_reads<CreatePluginParams>({
      {R"({"manifest":null,"files":[]})", {nullptr, {}, std::nullopt}},
      {R"({"manifest":"text","files":[],"groupKey":null})", {"text", {}, std::nullopt}},
      {R"([{},[],null])", {json::object(), {}, std::nullopt}},
      {R"([[1,2],[["a.js","x"],{"content":"","filename":"b"}],"g"])",
       {json::array({1, 2}), files, "g"}},
      // A member no field names, in the record or an entry, is dropped: `env` reaches no file.
      {R"({"manifest":5,"files":[{"filename":"a.js","content":"x","env":"python"},["b",""]],"x":1})",
       {5, files, std::nullopt}},
  });
  expect_reads<CreateSnippetParams>({
      {R"(["d",[]])", {"d", {}, std::nullopt}},
      {R"({"description":"","files":[["a.js","x"],["b",""]],"groupKey":"g"})", {"", files, "g"}},
  });
  expect_reads<UpdateSnippetParams>({
      {R"({"snippetKey":"k"})", {"k", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"snippetKey":"k","files":null})", {"k", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"snippetKey":"k","files":[]})",
       {"k", std::nullopt, std::vector<McpFileInput>{}, std::nullopt}},
      {R"(["k",null,[["a.js","x"],["b",""]]])", {"k", std::nullopt, files, std::nullopt}},
      {R"(["k","d",null,"g"])", {"k", "d", std::nullopt, "g"}},
  });
  expect_reads<CreateGroupParams>({
      {R"({"title":"","parentKey":null})", {"", std::nullopt}},
      {R"(["t","p"])", {"t", "p"}},
  });
}

// The manifest is kept whole, as sent, nested to any depth: numbers keep
// their kind, objects their members.
TEST(ToolParams, ManifestKeptAsSent) {
  const json manifest = json::parse(
      R"({"main":"app.html","n":7,"neg":-2,"f":1.5,"big":18446744073709551615,"deep":{"a":[{"b":null}]}})");
  auto read =
      read_params<CreatePluginParams>(json{{"manifest", manifest}, {"files", json::array()}});
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->manifest, manifest);
  EXPECT_TRUE(read->manifest["n"].is_number_unsigned());
  EXPECT_TRUE(read->manifest["neg"].is_number_integer());
  EXPECT_TRUE(read->manifest["f"].is_number_float());
  EXPECT_EQ(read->manifest["big"].get<std::uint64_t>(), kMost);
}

TEST(ToolParams, ClipboardTextAndOcrRecordsRead) {
  expect_reads<ClipboardSearchParams>({
      {R"({"query":"q"})", {"q", std::nullopt}},
      {R"({"query":"","limit":0})", {"", 0}},
      {R"({"query":"q","limit":null})", {"q", std::nullopt}},
      {R"({"query":"q","limit":18446744073709551615})", {"q", kMost}},
      {R"(["q"])", {"q", std::nullopt}},
      {R"(["q",3])", {"q", 3}},
  });
  expect_reads<ClipboardListParams>({
      {"{}", {}},
      {"[]", {}},
      {R"([10,"text"])", {10, "text"}},
      {R"({"group":"TEXT"})", {std::nullopt, "TEXT"}},
  });
  expect_reads<ClipboardWriteParams>({{R"({"text":""})", {""}}, {R"(["  "])", {"  "}}});
  expect_reads<InsertTextParams>({{R"({"text":""})", {""}}});
  expect_reads<OcrRecognizeParams>({
      {"{}", {}},
      {"[]", {}},
      {R"({"path":"/a.png","imageBase64":""})",
       {"/a.png", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"languages":[]})",
       {std::nullopt, std::nullopt, std::vector<std::string>{}, std::nullopt, std::nullopt,
        std::nullopt}},
      {R"({"languages":["zh","en","zh"],"provider":"MACOS","paddleModelVersion":"huge","includeBlocks":null})",
       {std::nullopt, std::nullopt, std::vector<std::string>{"zh", "en", "zh"}, "MACOS", "huge",
        std::nullopt}},
      {R"([null,"b64",null,"auto",null,true])",
       {std::nullopt, "b64", std::nullopt, "auto", std::nullopt, true}},
  });
  expect_reads<OcrDownloadModelsParams>(
      {{"{}", {}}, {"[]", {}}, {R"({"modelVersion":null})", {}}, {R"(["mobile"])", {"mobile"}}});
}

}  // namespace
}  // namespace tvl_mcp
