// The shared group content document: its exact bytes, the round trip, and
// what a received document may and may not bring into this device.
#include "tvl_cloud/shared_content.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tvl_testing/log_capture.h"

namespace tvl_cloud {
namespace {

using tvl_models::File;
using tvl_models::Group;
using tvl_models::Snippet;

Group work_group() {
  Group g;
  g.key = "group_id_w";
  g.super_key = "group_root_id_local";
  g.title = "Work";
  g.children = {"snippet_id_1"};
  g.description = "d";
  g.prefix = "own;";
  g.expand_in = {"include", {"com.example.editor"}};
  g.trigger_keys = std::vector<std::string>{"Tab"};
  g.enable_need_trigger_key = true;
  g.cloud_shared_group_id = "old-share";
  return g;
}

Snippet greeting() {
  Snippet s;
  s.key = "snippet_id_1";
  s.gid = "gist-1";
  s.super_key = "group_id_w";
  s.description = "Greeting";
  s.files = {"file_id_1", "file_id_2"};
  s.created_at = "2026-01-02T03:04:05+00:00";
  s.updated_at = "2026-01-02T03:04:05.5+00:00";
  s.flag = tvl_models::kSnippetChangedLocally;
  s.raw_url = "https://gist.example/1";
  return s;
}

File file(std::string key, std::string content, std::int32_t valid = 1) {
  File f;
  f.key = std::move(key);
  f.super_key = "snippet_id_1";
  f.filename = "hello.txt";
  f.content = std::move(content);
  f.env = "plain";
  f.abbr = "hi";
  f.valid = valid;
  f.expand_in = tvl_models::ExpandIn{"*", {}};
  f.hotkey = "Ctrl+H";
  return f;
}

// The document with its time stamp, the one line that moves, made fixed.
std::string without_time(std::string text) {
  static const std::regex stamp(
      R"("timestamp": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3,9})?\+00:00")");
  return std::regex_replace(text, stamp, R"("timestamp": "T")");
}

TEST(SharedContent, TheDocumentsBytes) {
  const auto built = build_shared_group_content(
      work_group(), {greeting()},
      {file("file_id_1", "Hello!"), file("file_id_2", "  \n", 1), file("file_id_3", "gone", 0)},
      "w.");
  ASSERT_TRUE(built.has_value()) << built.error().text();
  EXPECT_EQ(without_time(*built), R"({
  "files": [
    {
      "abbr": "hi",
      "abbrMatch": null,
      "content": "Hello!",
      "env": "plain",
      "filename": "hello.txt",
      "key": "file_id_1",
      "language": null,
      "size": null,
      "superKey": "snippet_id_1",
      "type": null,
      "valid": 1,
      "voiceAlias": []
    }
  ],
  "groups": [
    {
      "children": [
        "snippet_id_1"
      ],
      "description": "d",
      "expandWhen": null,
      "isLeaf": false,
      "key": "group_id_w",
      "prefix": "w.",
      "superKey": "group_root_id_local",
      "syncEnabled": true,
      "title": "Work"
    }
  ],
  "snippets": [
    {
      "createdat": "2026-01-02T03:04:05+00:00",
      "description": "Greeting",
      "files": [
        "file_id_1",
        "file_id_2"
      ],
      "flag": 0,
      "key": "snippet_id_1",
      "pluginEntry": null,
      "pluginMode": null,
      "public": false,
      "superKey": "group_id_w",
      "updatedat": "2026-01-02T03:04:05.5+00:00"
    }
  ],
  "timestamp": "T",
  "version": "1.0"
})");
  const auto empty = build_shared_group_content(work_group(), {}, {}, "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_NE(empty->find(R"("files": [],)"), std::string::npos);
  EXPECT_NE(empty->find(R"("snippets": [],)"), std::string::npos);
}

TEST(SharedContent, ARoundTripKeepsTheGroupUnderTheServersIdAndPrefix) {
  const auto built =
      build_shared_group_content(work_group(), {greeting()}, {file("file_id_1", "Hello!")}, "w.");
  ASSERT_TRUE(built.has_value());
  tvl_testing::LogCapture log;
  const auto parsed = parse_shared_group_content(*built, "shared-7", "srv;");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  Group expected = work_group();
  expected.key = "shared-7";
  expected.prefix = "srv;";
  expected.expand_in = {"*", {}};
  expected.trigger_keys.reset();
  expected.enable_need_trigger_key.reset();
  expected.cloud_shared_group_id.reset();
  EXPECT_EQ(parsed->group, expected);
  EXPECT_EQ(parsed->source_group_key, "group_id_w");
  Snippet snippet = greeting();
  snippet.gid.reset();
  snippet.raw_url.reset();
  snippet.flag = 0;
  EXPECT_EQ(parsed->snippets, std::vector<Snippet>{snippet});
  File f = file("file_id_1", "Hello!");
  f.expand_in.reset();
  f.hotkey.reset();
  EXPECT_EQ(parsed->files, std::vector<File>{f});
  EXPECT_EQ(log.messages("tvl_cloud::tvlcloud"),
            std::vector<std::string>{
                "[TVLCloud] content group key group_id_w != server id shared-7, using server id"});
}

std::string document(const nlohmann::json& groups,
                     const nlohmann::json& snippets = nlohmann::json::array(),
                     const nlohmann::json& files = nlohmann::json::array()) {
  return nlohmann::json{
      {"version", "1.0"}, {"groups", groups}, {"snippets", snippets}, {"files", files}}
      .dump();
}

nlohmann::json group_value(const std::string& key) {
  return {{"key", key},
          {"superKey", ""},
          {"title", "T"},
          {"isLeaf", false},
          {"children", nlohmann::json::array()},
          {"description", ""},
          {"prefix", "mine"},
          {"expandIn", {{"type", "x"}, {"value", {"a"}}}},
          {"triggerKeys", {"Tab"}},
          {"enableNeedTriggerKey", true},
          {"cloudSharedGroupId", "s"}};
}

TEST(SharedContent, WhatADocumentMustBe) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {R"({"version":"1.1","groups":[]})",
       "API error 0 Some(\"unsupported_version\"): Unsupported shared group content version: 1.1"},
      {R"({"version":1.0})",
       "API error 0 Some(\"unsupported_version\"): Unsupported shared group content version: "},
      {R"({"groups":[]})",
       "API error 0 Some(\"unsupported_version\"): Unsupported shared group content version: "},
      {R"(["1.0"])",
       "API error 0 Some(\"unsupported_version\"): Unsupported shared group content version: "},
      {R"({"version":"1.0"})",
       "API error 0 Some(\"empty_group\"): Shared group content contains no group"},
      {R"({"version":"1.0","groups":null})",
       "API error 0 Some(\"empty_group\"): Shared group content contains no group"},
      {R"({"version":"1.0","groups":{}})",
       "API error 0 Some(\"empty_group\"): Shared group content contains no group"},
      {R"({"version":"1.0","groups":[]})",
       "API error 0 Some(\"empty_group\"): Shared group content contains no group"},
      {R"({"version":"1.0","groups":[{"key":"k"}]})", "JSON error: missing field `superKey`"},
      {R"({"version":"1.0","groups":[5]})",
       "JSON error: invalid type: integer `5`, expected struct Group"},
      {"{not json", "JSON error: key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto parsed = parse_shared_group_content(c.content, "s1", "p");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text().substr(0, c.error.size()), c.error);
  }
}

TEST(SharedContent, TheGroupTakesTheServicesPrefixAndScopeAndNothingOfTheSharersDevice) {
  nlohmann::json second = group_value("group_id_other");
  const auto parsed = parse_shared_group_content(
      document(nlohmann::json::array({group_value("s1"), second})), "s1", "srv;");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->group.key, "s1");
  EXPECT_EQ(parsed->group.prefix, "srv;");
  EXPECT_EQ(parsed->group.expand_in, (tvl_models::ExpandIn{"*", {}}));
  EXPECT_FALSE(parsed->group.trigger_keys || parsed->group.enable_need_trigger_key ||
               parsed->group.cloud_shared_group_id);
  EXPECT_EQ(parsed->source_group_key, std::nullopt);

  // The array form is the record as it is, but for its key.
  const nlohmann::json array = {"group_id_a",
                                "",
                                "T",
                                false,
                                nlohmann::json::array(),
                                "",
                                "mine",
                                {{"type", "x"}, {"value", {"a"}}},
                                nullptr,
                                true,
                                nullptr,
                                nullptr,
                                "link"};
  const auto from_array =
      parse_shared_group_content(document(nlohmann::json::array({array})), "s1", "srv;");
  ASSERT_TRUE(from_array.has_value()) << from_array.error().text();
  EXPECT_EQ(from_array->group.key, "s1");
  EXPECT_EQ(from_array->group.prefix, "mine");
  EXPECT_EQ(from_array->group.expand_in, (tvl_models::ExpandIn{"x", {"a"}}));
  EXPECT_EQ(from_array->group.cloud_shared_group_id, std::nullopt);
  EXPECT_EQ(from_array->source_group_key, "group_id_a");
}

nlohmann::json snippet_value(const std::string& key, const std::string& group,
                             const nlohmann::json& files) {
  return {{"key", key},       {"superKey", group}, {"description", "d"}, {"files", files},
          {"createdat", "c"}, {"updatedat", "u"},  {"public", false},    {"flag", 3},
          {"gid", "g"},       {"rawurl", "r"}};
}

nlohmann::json file_value(const std::string& key, const std::string& snippet, int valid = 1) {
  return {{"key", key},     {"superKey", snippet}, {"filename", "f"},
          {"content", "c"}, {"env", "plain"},      {"abbr", "a"},
          {"valid", valid}, {"hotkey", "Ctrl+X"},  {"expandIn", {{"type", "*"}, {"value", {}}}}};
}

// A document carries one group: what it lists of another group, or files
// of no snippet of its own, is refused whole rather than stored.
TEST(SharedContent, RecordsOfAnotherGroupAreRefused) {
  const auto g = group_value("group_id_w");
  const auto mine =
      snippet_value("snippet_id_1", "group_id_w", nlohmann::json::array({"file_id_1"}));
  struct Case {
    std::string content;
    std::string result;
  } cases[] = {
      {document(nlohmann::json::array({g}), nlohmann::json::array({mine}),
                nlohmann::json::array({file_value("file_id_1", "snippet_id_1"),
                                       file_value("file_id_9", "snippet_id_x", 0)})),
       "1 snippet 1 file"},
      {document(nlohmann::json::array({g}),
                nlohmann::json::array({mine, snippet_value("snippet_id_2", "group_id_someone_elses",
                                                           nlohmann::json::array())})),
       "API error 0 Some(\"foreign_snippet\"): Shared group content holds a snippet of another "
       "group: snippet_id_2"},
      {document(nlohmann::json::array({g}), nlohmann::json::array({mine}),
                nlohmann::json::array({file_value("file_id_2", "snippet_id_elsewhere")})),
       "API error 0 Some(\"foreign_file\"): Shared group content holds a file of no snippet in it: "
       "file_id_2"},
      {document(nlohmann::json::array({g}), nlohmann::json::array({mine}),
                nlohmann::json::array({file_value("file_id_3", "snippet_id_1")})),
       "API error 0 Some(\"foreign_file\"): Shared group content holds a file of no snippet in it: "
       "file_id_3"},
      {document(nlohmann::json::array({g}), nlohmann::json::array({{{"key", "snippet_id_1"}}})),
       "JSON error: missing field `superKey`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto parsed = parse_shared_group_content(c.content, "s1", "");
    const std::string got = parsed ? std::to_string(parsed->snippets.size()) + " snippet " +
                                         std::to_string(parsed->files.size()) + " file"
                                   : parsed.error().text();
    EXPECT_EQ(got.substr(0, c.result.size()), c.result);
    if (parsed && !parsed->snippets.empty() && !parsed->files.empty()) {
      EXPECT_FALSE(parsed->snippets[0].gid || parsed->snippets[0].raw_url);
      EXPECT_EQ(parsed->snippets[0].flag, 0);
      EXPECT_FALSE(parsed->files[0].hotkey || parsed->files[0].expand_in);
    }
  }
}

}  // namespace
}  // namespace tvl_cloud
