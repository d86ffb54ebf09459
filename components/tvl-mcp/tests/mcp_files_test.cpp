// Files from the creating tools: the field each file gets from its name,
// the compact text the store reads a new snippet from, and the entry file
// of a new plug-in, checked on a real store.

#include "tvl_mcp/mcp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_store.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;
using tvl_models::FileInput;

TEST(McpFiles, FieldByNameEnding) {
  const struct {
    const char* name;
    const char* env;          // a snippet file's
    const char* plugin_type;  // a plug-in file's
  } cases[] = {
      {"Main.PY", "python", "text"},
      {"deploy.BASH", "shell", "text"},
      {"run.sh", "shell", "text"},
      {"page.HTM", "html", "html"},
      {"index.html", "html", "html"},
      {"data.Json", "json", "json"},
      {"plugin.json", "json", "json"},
      {"app.js", "javascript", "javascript"},
      {"app.MJS", "javascript", "javascript"},
      {".js", "javascript", "javascript"},
      {"style.css", "plain", "css"},
      {"notes.md", "plain", "text"},
      {"archive.tar.gz", "plain", "text"},
      {"js", "plain", "text"},
      {"README", "plain", "text"},
      {"", "plain", "text"},
      {"ÜBER.Sh", "shell", "text"},
      {"a.js.txt", "plain", "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_from_filename(c.name), c.env) << c.name;
    EXPECT_EQ(plugin_file_type(c.name), c.plugin_type) << c.name;
  }
}

TEST(McpFiles, ConvertersKeepNameAndContentAndFillTheRest) {
  const std::vector<McpFileInput> inputs = {
      {"Main.PY", "print(1)"}, {"Main.PY", ""}, {"style.css", "a{}"}};
  FileInput python;
  python.filename = "Main.PY";
  python.content = "print(1)";
  python.env = "python";
  FileInput empty = python;
  empty.content = "";
  FileInput css;
  css.filename = "style.css";
  css.content = "a{}";
  css.env = "plain";
  EXPECT_EQ(raw_files_from_mcp_files(inputs), (std::vector<FileInput>{python, empty, css}));
  EXPECT_EQ(file_inputs_from_mcp_files(inputs), (std::vector<FileInput>{python, empty, css}));

  python.env = empty.env = "plain";
  python.type = empty.type = "text";
  css.type = "css";
  EXPECT_EQ(plugin_raw_files_from_mcp_files(inputs), (std::vector<FileInput>{python, empty, css}));
  EXPECT_TRUE(raw_files_from_mcp_files({}).empty());
}

// Every key of every file written, in order, none as null, with no white
// space: the short form the store reads a new snippet from.
TEST(McpFiles, NewSnippetTextIsCompactWithEveryKey) {
  const std::string text = new_snippet_text(
      "Say \"hi\"",
      plugin_raw_files_from_mcp_files({{"a.html", "<p>é</p>\n"}, {"run.sh", "echo"}}));
  EXPECT_EQ(
      text,
      R"({"gid":null,"public":false,"files":[)"
      R"({"filename":"a.html","type":"html","language":null,"size":null,"content":"<p>é</p>\n","env":"plain","abbr":"","abbrMatch":null,"expandIn":null,"voiceAlias":[]},)"
      R"({"filename":"run.sh","type":"text","language":null,"size":null,"content":"echo","env":"plain","abbr":"","abbrMatch":null,"expandIn":null,"voiceAlias":[]}],)"
      R"("description":"Say \"hi\"","rawurl":null})");
}

class McpFilesOnStore : public testing::TempStore {};

// The store makes one file a `RawFile` in the order given, so the entry's
// index among the inputs is its key's index among the snippet's files.
TEST_F(McpFilesOnStore, PluginEntryIsTheChosenFilesStoredKey) {
  const struct {
    std::vector<McpFileInput> files;
    const char* manifest;
    const char* entry;  // the file name the entry's key must be stored under
  } cases[] = {
      // No `main`, no index.html: the first file that is no manifest.
      {{{"plugin.json", "{}"}, {"app.html", "<p>"}}, "{}", "app.html"},
      // Only the manifest: nothing carries index.html, so the first file.
      {{{"plugin.json", "{}"}}, "{}", "plugin.json"},
      // `main` present among the files.
      {{{"Plugin.json", "{}"}, {"index.js", "x"}}, R"({"main":"index.js"})", "index.js"},
      // "Plugin.json" is no manifest name.
      {{{"Plugin.json", "{}"}, {"index.js", "x"}}, "{}", "Plugin.json"},
      // A `main` that is not a string stands for index.html.
      {{{"plugin.json", "{}"}, {"a.js", ""}, {"index.html", ""}}, R"({"main":5})", "index.html"},
      // A `main` no file carries: the first that is no manifest.
      {{{"plugin.meta.json", "{}"}, {"b.html", ""}}, R"({"main":"gone.html"})", "b.html"},
      // Two files of one name: the first.
      {{{"a.html", "1"}, {"a.html", "2"}}, R"({"main":"a.html"})", "a.html"},
  };
  for (const auto& c : cases) {
    auto created = db_->create_snippet(
        root_, new_snippet_text("Plugin", plugin_raw_files_from_mcp_files(c.files)));
    ASSERT_TRUE(created.has_value()) << created.error().text();
    ASSERT_EQ(created->files.size(), c.files.size());
    const std::string key = plugin_entry_key(c.files, json::parse(c.manifest), created->files);
    auto stored = db_->get_file(key);
    ASSERT_TRUE(stored.has_value() && stored->has_value()) << c.entry;
    EXPECT_EQ((*stored)->filename, c.entry) << c.manifest;
    const std::size_t position = static_cast<std::size_t>(
        std::find(created->files.begin(), created->files.end(), key) - created->files.begin());
    EXPECT_EQ(c.files[position].content, (*stored)->content) << c.entry;
  }
}

TEST(McpFiles, PluginEntryWithoutStoredFiles) {
  EXPECT_EQ(plugin_entry_key({}, json::object(), {}), "");
  // More inputs than keys: the first key.
  EXPECT_EQ(plugin_entry_key({{"a", ""}, {"index.html", ""}}, json::object(), {"file_id_1"}),
            "file_id_1");
  EXPECT_EQ(file_position({{"a", ""}, {"a", ""}}, "a"), std::optional<std::size_t>(0));
  EXPECT_EQ(file_position({{"a", ""}}, "A"), std::nullopt);
  EXPECT_EQ(first_non_manifest_file({{"plugin.json", ""}, {"plugin.meta.json", ""}}), nullptr);
}

TEST_F(McpFilesOnStore, StoredSnippetFilesKeepWhatTheClientSent) {
  auto created = db_->create_snippet(
      root_, new_snippet_text(
                 "Mixed", raw_files_from_mcp_files({{"Main.PY", "print('日本')"}, {"notes", ""}})));
  ASSERT_TRUE(created.has_value()) << created.error().text();
  auto files = db_->get_files_by_snippet(created->files);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].filename, "Main.PY");
  EXPECT_EQ((*files)[0].content, "print('日本')");
  EXPECT_EQ((*files)[0].env, "python");
  EXPECT_EQ((*files)[0].type, std::nullopt);
  EXPECT_EQ((*files)[1].env, "plain");
  EXPECT_EQ((*files)[1].abbr, "");
  EXPECT_TRUE((*files)[1].voice_alias.empty());
  EXPECT_EQ(created->description, "Mixed");
}

}  // namespace
}  // namespace tvl_mcp
