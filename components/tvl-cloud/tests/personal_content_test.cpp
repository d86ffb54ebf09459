// The document kept for each personal snippet: its bytes, what it leaves
// out, what reading it back gives, and the files a snippet lists as the
// store holds them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store_fixture.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"

namespace tvl_cloud::personal {
namespace {

using tvl_models::File;
using tvl_models::Group;
using tvl_models::Snippet;

Snippet snippet() {
  Snippet s;
  s.key = "snippet_id_1";
  s.gid = "gist-1";
  s.super_key = "group_id_g";
  s.description = "Mail";
  s.files = {"file_id_a", "file_id_gone", "file_id_b"};
  s.created_at = "2026-01-01T00:00:00Z";
  s.updated_at = "2026-01-02T00:00:00Z";
  s.flag = 2;
  s.raw_url = "https://example.test/gist-1";
  return s;
}

File file(std::string key, std::string name, std::string content) {
  File f;
  f.key = std::move(key);
  f.super_key = "snippet_id_1";
  f.filename = std::move(name);
  f.content = std::move(content);
  f.env = "plain";
  f.abbr = "ab";
  f.expand_in = tvl_models::ExpandIn{"app", {"x"}};
  f.hotkey = "ctrl+1";
  return f;
}

Group group(std::string super_key) {
  Group g;
  g.key = "group_id_g";
  g.super_key = std::move(super_key);
  g.title = "Work";
  g.prefix = "w.";
  g.children = {"snippet_id_1"};
  return g;
}

TEST(PersonalContent, TheDocumentsBytes) {
  auto s = snippet();
  s.files = {"file_id_a"};
  const std::vector<File> files = {file("file_id_a", "a.txt", " hi ")};
  const auto text = build_personal_gist_payload(s, files, group("group_id_p"));
  EXPECT_EQ(text,
            R"({"files":[{"abbr":"ab","abbrMatch":null,"content":" hi ","env":"plain",)"
            R"("filename":"a.txt","key":"file_id_a","language":null,"size":null,)"
            R"("superKey":"snippet_id_1","type":null,"valid":1,"voiceAlias":[]}],)"
            R"("group":{"id":"group_id_g","key":"group_id_g","parent_id":"group_id_p",)"
            R"("prefix":"w.","superKey":"group_id_p","title":"Work"},)"
            R"("snippet":{"createdat":"2026-01-01T00:00:00Z","description":"Mail",)"
            R"("files":["file_id_a"],"key":"snippet_id_1","pluginEntry":null,)"
            R"("pluginMode":null,"public":false,"superKey":"group_id_g",)"
            R"("updatedat":"2026-01-02T00:00:00Z"}})");
  // Byte-identical when built again, and what a tree of it prints.
  EXPECT_EQ(build_personal_gist_payload(s, files, group("group_id_p")), text);
  EXPECT_EQ(nlohmann::json::parse(text).dump(), text);
}

TEST(PersonalContent, GroupsParentsAndLeftOutFiles) {
  const struct {
    std::string super_key;
    nlohmann::json parent_id;
  } parents[] = {
      {"group_root_id_u1", nullptr},
      {"", nullptr},
      {"group_root_id", "group_root_id"},
      {"group_id_p", "group_id_p"},
  };
  for (const auto& p : parents) {
    SCOPED_TRACE(p.super_key);
    const auto doc =
        nlohmann::json::parse(build_personal_gist_payload(snippet(), {}, group(p.super_key)));
    EXPECT_EQ(doc["group"]["parent_id"], p.parent_id);
    EXPECT_EQ(doc["group"]["superKey"], p.super_key);
  }
  auto invalid = file("file_id_b", "b.txt", "x");
  invalid.valid = 0;
  const auto doc = nlohmann::json::parse(build_personal_gist_payload(
      snippet(), {file("file_id_gone", "g", "\n "), invalid}, std::nullopt));
  EXPECT_EQ(doc["files"], nlohmann::json::array());
  EXPECT_TRUE(doc["group"].is_null());
  EXPECT_EQ(doc["snippet"]["files"].size(), 3U);
}

TEST(PersonalContent, ABuiltDocumentParsesBackWithItsDifferences) {
  const std::vector<File> files = {file("file_id_a", "a.txt", "one"),
                                   file("file_id_b", "b.txt", "two")};
  const auto text = build_personal_gist_payload(snippet(), files, group("group_root_id_u1"));
  const auto parsed = parse_gist_content(nlohmann::json::parse(text));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();

  auto want = snippet();
  want.gid.reset();
  want.raw_url.reset();
  want.flag = 0;
  EXPECT_EQ(parsed->snippet, want);
  auto want_files = files;
  for (auto& f : want_files) {
    f.expand_in.reset();
    f.hotkey.reset();
  }
  EXPECT_EQ(parsed->files, want_files);
  ASSERT_TRUE(parsed->group.has_value());
  Group want_group;
  want_group.key = "group_id_g";
  want_group.title = "Work";
  want_group.prefix = "w.";
  EXPECT_EQ(*parsed->group, want_group);
  // The document's checksum is the one the records give here.
  const tvl_cloud::PersonalGistDetail detail{.snippet_id = "snippet_id_1",
                                            .content = nlohmann::json::parse(text)};
  EXPECT_EQ(canonical_from_detail(detail).value(), gist_sync_checksum(snippet(), files));
}

TEST(PersonalContent, DocumentsThatDoNotParse) {
  const nlohmann::json snip = nlohmann::json::parse(
      build_personal_gist_payload(snippet(), {}, std::nullopt))["snippet"];
  const struct {
    const char* name;
    nlohmann::json content;
    const char* error;  // nullptr: parses
  } cases[] = {
      {"not an object", nlohmann::json::array(), "API error 0 Some(\"invalid_gist\"): gist JSON missing snippet"},
      {"no snippet", {{"files", nlohmann::json::array()}}, "API error 0 Some(\"invalid_gist\"): gist JSON missing snippet"},
      {"a null snippet", {{"snippet", nullptr}}, "JSON"},
      {"a text snippet", {{"snippet", "s"}}, "JSON"},
      {"files as an object", {{"snippet", snip}, {"files", nlohmann::json::object()}}, nullptr},
      {"files as null", {{"snippet", snip}, {"files", nullptr}}, nullptr},
      {"a number among the files", {{"snippet", snip}, {"files", {1}}}, "JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_gist_content(c.content);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
      EXPECT_TRUE(parsed->files.empty());
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_NE(parsed.error().text().find(c.error), std::string::npos) << parsed.error().text();
    }
  }
}

TEST(PersonalContent, GroupsReadFromADocument) {
  const nlohmann::json snip = nlohmann::json::parse(
      build_personal_gist_payload(snippet(), {}, std::nullopt))["snippet"];
  const struct {
    const char* name;
    nlohmann::json group;
    std::optional<std::pair<std::string, std::string>> key_and_parent;
  } cases[] = {
      {"an empty id", {{"id", ""}, {"key", "k"}}, std::nullopt},
      {"a numeric id beside a text key", {{"id", 5}, {"key", "k"}}, std::nullopt},
      {"a key without id", {{"key", "k"}}, std::pair<std::string, std::string>{"k", ""}},
      {"a null parent beside a text superKey", {{"id", "k"}, {"parent_id", nullptr}, {"superKey", "p"}},
       std::pair<std::string, std::string>{"k", ""}},
      {"a superKey without parent", {{"id", "k"}, {"superKey", "p"}},
       std::pair<std::string, std::string>{"k", "p"}},
      {"a text", "g", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_gist_content({{"snippet", snip}, {"group", c.group}});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    if (!c.key_and_parent) {
      EXPECT_FALSE(parsed->group.has_value());
    } else {
      ASSERT_TRUE(parsed->group.has_value());
      EXPECT_EQ(parsed->group->key, c.key_and_parent->first);
      EXPECT_EQ(parsed->group->super_key, c.key_and_parent->second);
    }
  }
}

TEST(PersonalContent, ForkMarksOfADetail) {
  auto content = nlohmann::json::parse(build_personal_gist_payload(
      snippet(), {file("file_id_a", "a", "x"), file("file_id_b", "b (from another device)", "y")},
      std::nullopt));
  EXPECT_TRUE(detail_has_fork_mark({.snippet_id = "s", .content = content}));
  content["files"][1]["filename"] = "b";
  EXPECT_FALSE(detail_has_fork_mark({.snippet_id = "s", .content = content}));
  content.erase("snippet");
  EXPECT_FALSE(detail_has_fork_mark({.snippet_id = "s", .content = content}));
}

using CollectFiles = tvl_cloud::test::StoreTest;
using tvl_cloud::test::db_ok;

TEST_F(CollectFiles, TheListedFilesInTheirOrder) {
  auto s = add_snippet(root_, "S", {{"a.txt", "one"}, {"b.txt", "two"}, {"c.txt", "three"}});
  auto b = db_ok(db_->get_file(s.files[1])).value();
  b.valid = 0;
  db_ok(db_->update_file(b.key, b));
  s.files = {s.files[2], "file_id_missing", s.files[1], s.files[0]};
  const auto files = collect_files(*db_, s);
  ASSERT_TRUE(files.has_value()) << files.error().text();
  ASSERT_EQ(files->size(), 2U);
  EXPECT_EQ((*files)[0].filename, "c.txt");
  EXPECT_EQ((*files)[1].filename, "a.txt");
}

}  // namespace
}  // namespace tvl_cloud::personal
