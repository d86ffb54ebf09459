#include "tvl_sync/gist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_sync::gist {
namespace {

using tvl_models::DescriptionEncode;
using tvl_models::File;
using tvl_models::SimpleFile;

File file(std::string name, std::string content, std::string env = "plain", std::string abbr = "",
          std::vector<std::string> aliases = {}) {
  File f;
  f.filename = std::move(name);
  f.content = std::move(content);
  f.env = std::move(env);
  f.abbr = std::move(abbr);
  f.voice_alias = std::move(aliases);
  return f;
}

CommonGist gist_with(std::string description, std::map<std::string, std::string> files) {
  CommonGist g{.id = "abc123", .description = std::move(description)};
  for (auto& [name, content] : files) g.files.emplace(name, CommonGistFile{.content = std::move(content)});
  return g;
}

TEST(GistMetadata, TheMetadataFileHoldsTheFilesThatAreNotBlankTheTagAndTheDescription) {
  const auto text = encode_metadata_file({file(" a.py ", "print()", "python", "pp", {"run"}), file("blank.txt", " \n"),
                                          file("  ", "x"), file("b.md", "one", "plain", "b1"),
                                          file("b.md", "two", "plain", "b2")},
                                         "Work/Mail", "")
                        .value();
  const auto read = nlohmann::json::parse(text);
  EXPECT_EQ(read, nlohmann::json::parse(R"({"files":{" a.py ":{"env":"python","abbr":"pp","voice_alias":["run"]},
      "b.md":{"env":"plain","abbr":"b2","voice_alias":[]}},"tag":"Work/Mail","description":""})"));
  EXPECT_EQ(text.find(' ', text.find("\"tag\"")), std::string::npos) << text;  // compact
  EXPECT_TRUE(text.starts_with(R"({"files":{)"));
  EXPECT_EQ(encode_metadata_file({file("x", "\t")}, "", "d").value(), R"({"files":{},"tag":"","description":"d"})");
}

TEST(GistMetadata, TheReaderIsLenientButNotCareless) {
  struct Case {
    const char* text;
    std::optional<DescriptionEncode> expected;  // none: an error
    const char* error = "";
  };
  const std::vector<Case> cases = {
      {"{}", DescriptionEncode{}},
      {R"({"tag":"T","extra":[1,{"a":2}],"description":null})", DescriptionEncode{{}, "T", std::nullopt}},
      {R"({"description":"d","files":{"a":{"abbr":"x"}}})", DescriptionEncode{{{"a", SimpleFile{"", "x", {}}}}, "", "d"}},
      {R"([{}, "T"])", DescriptionEncode{{}, "T", std::nullopt}},
      {"  {\"tag\":\"T\"}\n", DescriptionEncode{{}, "T", std::nullopt}},
      {R"({"tag":"a","tag":"b"})", std::nullopt, "duplicate field `tag`"},
      {R"({"tag":"a"} x)", std::nullopt, "trailing characters"},
      {"not json", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = read_description_encode(c.text);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_TRUE(got.error().text().starts_with(c.error)) << c.text << ": " << got.error().text();
    }
  }
}

TEST(GistMetadata, TheMetadataFileComesFirstThenTheDescriptionForm) {
  struct Case {
    const char* name;
    CommonGist gist;
    std::string description;
    std::optional<std::string> tag;  // none: no metadata
    std::size_t warnings;
  };
  const std::string long_json = "{" + std::string(300, 'x');
  const std::vector<Case> cases = {
      {"valid file over a description form", gist_with("keep|-|{\"tag\":\"D\"}", {{"tavrel-meta.json", "{}"}}),
       "keep|-|{\"tag\":\"D\"}", "", 0},
      {"the file's description wins",
       gist_with("host text", {{"tavrel-meta.json", R"({"tag":"T","description":"mine"})"}}), "mine", "T", 0},
      {"broken file, description form", gist_with("Hello|-|{\"tag\":\"Work\"}", {{"tavrel-meta.json", "oops"}}),
       "Hello", "Work", 1},
      {"only the first separator counts", gist_with("a|-|b|-|c", {}), "a", std::nullopt, 1},
      {"no metadata at all", gist_with("plain text", {{"a.txt", "x"}}), "plain text", std::nullopt, 0},
      {"a long broken part", gist_with("t|-|" + long_json, {}), "t", std::nullopt, 1},
      {"a file of another case is no metadata file", gist_with("d", {{"Tavrel-Meta.json", "{}"}}), "d", std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvl_testing::LogCapture log;
    const auto [description, meta] = extract_gist_metadata(c.gist);
    EXPECT_EQ(description, c.description);
    ASSERT_EQ(meta.has_value(), c.tag.has_value());
    if (meta) {
      EXPECT_EQ(meta->tag, *c.tag);
    }
    EXPECT_EQ(log.messages("tvl_sync::gist").size(), c.warnings);
  }
  tvl_testing::LogCapture log;
  (void)extract_gist_metadata(gist_with("t|-|" + long_json, {}));
  const auto line = log.messages("tvl_sync::gist").at(0);
  EXPECT_TRUE(line.starts_with("[CloudSync] Invalid gist description metadata, fallback to no-metadata: ")) << line;
  EXPECT_NE(line.find("(raw_preview=\"{" + std::string(159, 'x') + "\", raw_len=301)"), std::string::npos) << line;
  (void)extract_gist_metadata(gist_with("x", {{"tavrel-meta.json", "oops"}}));
  EXPECT_TRUE(log.messages("tvl_sync::gist").at(1).starts_with(
      "[CloudSync] Invalid tavrel-meta.json in gist abc123, fallback to description: "));
}

TEST(GistMetadata, DescriptionsFallBackToAFileNameAndGiteeCutsAt255Characters) {
  EXPECT_EQ(gist_description("  Mail  ", {file("a", "x")}), "Mail");
  EXPECT_EQ(gist_description(" \u3000", {file("  ", "x"), file(" notes.md", "x")}), "notes.md");
  EXPECT_EQ(gist_description("", {file(" ", "x")}), "Tavrel");
  EXPECT_EQ(gist_description("", {}), "Tavrel");
  const std::string long_text(300, 'a');
  EXPECT_EQ(gist_description(long_text, {}), long_text);
  EXPECT_EQ(gitee_gist_description(long_text, {}), std::string(255, 'a'));
  std::string cjk;
  for (int i = 0; i < 300; ++i) cjk += "字";
  const auto cut = gitee_gist_description(cjk, {});
  EXPECT_EQ(cut.size(), 255u * 3);
  EXPECT_EQ(cut, cjk.substr(0, 765));
  EXPECT_EQ(truncate_gist_description("abc", {}, 0), "a");
}

TEST(GistMetadata, OlderFileNamesCarryTheirAttributes) {
  struct Case {
    const char* name;
    FileNameAttrs expected;
  };
  const std::vector<Case> cases = {
      {"main.sh&env=bash&abbr=`;hello", {"main.sh", "bash", ";hello", std::nullopt}},
      {"a&b.txt", {"a&b.txt", std::nullopt, std::nullopt, std::nullopt}},
      {"x&env=&abbr=y", {"x", std::nullopt, "y", std::nullopt}},
      {"x&label=lbl", {"x", std::nullopt, std::nullopt, "lbl"}},
      {"x&env=py&env=sh& abbr =q&other=1&flag", {"x", "sh", "q", std::nullopt}},
      {"x&env=a%20b", {"x", "a%20b", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_file_name_attrs(c.name), c.expected) << c.name;
}

TEST(GistMetadata, GistFilesTakeTheirMetadataFirstThenTheirNames) {
  std::map<std::string, CommonGistFile> files = {
      {"tavrel-meta.json", {.content = "{}"}},
      {"x&label=lbl", {.content = "1", .size = 1}},
      {"y&env=py&abbr=n", {.content = "2", .raw_url = "https://raw/y"}},
      {"z&env=py", {.content = "3"}},
  };
  const auto by_name = [](std::vector<ParsedGistFile> parsed) {
    std::map<std::string, ParsedGistFile> out;
    for (auto& p : parsed) out.emplace(p.name, std::move(p));
    return out;
  };
  auto plain = by_name(parse_gist_files(files, std::nullopt));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain.at("x").abbr, "lbl");
  EXPECT_EQ(plain.at("x").size, 1);
  EXPECT_EQ(plain.at("y").env, "py");
  EXPECT_EQ(plain.at("y").abbr, "n");
  EXPECT_EQ(plain.at("y").raw_url, "https://raw/y");

  DescriptionEncode meta;
  meta.files = {{"x", SimpleFile{"", "m", {"say x"}}}, {"y", SimpleFile{"sh", "", {}}}, {"z&env=py", {"node", "zz", {}}}};
  auto merged = by_name(parse_gist_files(files, meta));
  EXPECT_EQ(merged.at("x").abbr, "m");
  EXPECT_EQ(merged.at("x").voice_alias, std::vector<std::string>{"say x"});
  EXPECT_EQ(merged.at("y").env, "sh");
  EXPECT_EQ(merged.at("y").abbr, "n");  // the metadata's is empty
  EXPECT_EQ(merged.at("z").env, "node");  // found under the full name
  EXPECT_EQ(merged.at("z").abbr, "zz");
}

TEST(GistInput, TheFileMapKeepsTheSnippetsOrderSendsBlankTextAsASpaceAndDeletionsWin) {
  const std::vector<File> files = {file("b.txt", "B"), file("a.txt", " \n"), file("b.txt", "B2"), file("c.txt", "C")};
  EXPECT_EQ(files_to_gist_input(files),
            (GistFiles{{"b.txt", "B2"}, {"a.txt", " "}, {"c.txt", "C"}}));
  EXPECT_EQ(files_to_gist_input_with_deletions(files, {"z.txt", "c.txt", "old.txt", "z.txt"}),
            (GistFiles{{"b.txt", "B2"}, {"a.txt", " "}, {"c.txt", std::nullopt}, {"old.txt", std::nullopt},
                       {"z.txt", std::nullopt}}));
}

class GistStoreTest : public testing::Test {
 protected:
  GistStoreTest() {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    root_ = db_->create_root_group().value();
  }

  tvl_models::Snippet snippet(const std::string& group, const nlohmann::json& files) {
    return db_->create_snippet(group, nlohmann::json{{"description", "s"}, {"public", false}, {"files", files}}.dump())
        .value();
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  std::string root_;
};

TEST_F(GistStoreTest, PendingSnippetsHaveAFlagAndAGroupThatSyncs) {
  const auto off = db_->create_group("Off", root_).value();
  ASSERT_TRUE(db_->update_group_sync_enabled(off.key, false).has_value());
  // A snippet made here counts as in step; a local change marks it.
  auto kept = snippet(root_, nlohmann::json::array());
  kept.flag = 1;
  auto in_off = snippet(off.key, nlohmann::json::array());
  in_off.flag = 1;
  auto done = snippet(root_, nlohmann::json::array());
  done.flag = 0;
  auto orphan = kept;
  orphan.key = "snippet_id_orphan";
  orphan.super_key = "group_id_gone";
  tvl_testing::LogCapture log;
  const auto pending = filter_pending_snippets({kept, in_off, done, orphan}, *db_);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].key, kept.key);
  EXPECT_EQ(pending[1].key, orphan.key);
  EXPECT_TRUE(log.contains("[CloudSync] Skipping snippet " + in_off.key + " - group Off sync disabled"));
}

TEST_F(GistStoreTest, ACreateSendsValidFilesWithTextAndAnUpdateSendsThemAll) {
  auto made = snippet(root_, {{{"filename", "a.txt"}, {"content", "A"}, {"env", "plain"}, {"abbr", ""}},
                              {{"filename", "blank.txt"}, {"content", "  "}, {"env", "plain"}, {"abbr", ""}},
                              {{"filename", " "}, {"content", "x"}, {"env", "plain"}, {"abbr", ""}},
                              {{"filename", "gone.txt"}, {"content", "G"}, {"env", "plain"}, {"abbr", ""}}});
  auto gone = db_->get_file(made.files[3]).value().value();
  gone.valid = 0;
  ASSERT_TRUE(db_->update_file(gone.key, gone).has_value());
  made.files.push_back("file_id_missing");
  const PluginHook hook;
  const auto names = [](const std::vector<File>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.filename);
    return out;
  };
  EXPECT_EQ(names(get_snippet_files(*db_, hook, made).value()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(names(get_all_snippet_files(*db_, hook, made).value()),
            (std::vector<std::string>{"a.txt", "blank.txt", " ", "gone.txt"}));
}

TEST_F(GistStoreTest, APluginWhoseFilesLiveElsewhereTravelsAsItsManifest) {
  tvl_testing::TempDir plugins;
  ASSERT_TRUE(db_->update_config([&](tvl_models::Config& c) {
                   c.dev_plugin_base_dirs = {plugins.path().string() + "/./", "/no/such/dir"};
                 }).has_value());
  const auto made = snippet(root_, {{{"filename", "plugin.json"}, {"content", R"({"url":"npm:demo"})"},
                                     {"env", "plain"}, {"abbr", ""}},
                                    {{"filename", "index.html"}, {"content", "<p>"}, {"env", "plain"}, {"abbr", ""}},
                                    {{"filename", "main.js"}, {"content", "go()"}, {"env", "plain"}, {"abbr", ""}}});
  struct Case {
    const char* name;
    std::optional<bool> answer;  // none: no hook
    std::size_t files;
  };
  for (const Case c : {Case{"hook true", true, 1}, Case{"hook false", false, 3}, Case{"no hook", std::nullopt, 3}}) {
    SCOPED_TRACE(c.name);
    PluginHook hook;
    std::optional<std::string> url;
    std::vector<std::string> dirs;
    if (c.answer) {
      hook.set_plugin_uses_external_files([&](const std::optional<std::string>& u, const std::vector<std::string>& d) {
        url = u;
        dirs = d;
        return *c.answer;
      });
    }
    EXPECT_EQ(get_snippet_files(*db_, hook, made).value().size(), c.files);
    EXPECT_EQ(get_all_snippet_files(*db_, hook, made).value().size(), c.files);
    if (c.answer) {
      EXPECT_EQ(url, "npm:demo");
      EXPECT_EQ(dirs, std::vector<std::string>{std::filesystem::canonical(plugins.path()).string()});
    }
  }
  // A "url" that is no text is no URL.
  auto manifest = db_->get_file(made.files[0]).value().value();
  manifest.content = R"({"url":5})";
  ASSERT_TRUE(db_->update_file(manifest.key, manifest).has_value());
  PluginHook hook;
  std::optional<std::string> url = "unset";
  hook.set_plugin_uses_external_files([&](const std::optional<std::string>& u, const std::vector<std::string>&) {
    url = u;
    return false;
  });
  (void)get_snippet_files(*db_, hook, made);
  EXPECT_EQ(url, std::nullopt);
}

}  // namespace
}  // namespace tvl_sync::gist
