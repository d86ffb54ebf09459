// Plug-ins brought in from a folder: the files a walk takes and leaves,
// its limits, the entry chosen, and a development link's settings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "plugin_store.h"
#include "tavrel_lib/plugin/backend_consent.h"
#include "tavrel_lib/plugin/plugin_import.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PluginImportTest : public PluginStore {
 protected:
  fs::path folder(const std::string& name, const json& manifest = json{{"title", "Imported"}}) {
    const fs::path path = dir_ / name;
    fs::create_directories(path);
    write(path / "plugin.json", manifest.dump());
    return path;
  }
  static void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::vector<std::string> stored_names(const std::string& key) {
    const auto snippet = db_->get_snippet(key);
    const auto files = db_->get_files_by_snippet((*snippet)->files);
    std::vector<std::string> names;
    for (const auto& file : *files) names.push_back(file.filename);
    std::ranges::sort(names);
    return names;
  }
  std::string entry_name(const std::string& key) {
    const auto snippet = db_->get_snippet(key);
    const auto file = db_->get_file(*(*snippet)->plugin_entry);
    return (*file)->filename;
  }
};

TEST_F(PluginImportTest, TakesPagesAndPicturesAndLeavesTheRest) {
  const auto path = folder("plug", {{"title", "Imported"}, {"main", "dist/index.html"}});
  for (const char* name : {"LICENSE", ".gitignore", "app.ts", "font.woff2", "bundle.js.map", "node_modules/dep/index.js",
                           ".eslintrc.json", "README.MD", "dist/index.html", "Index.HTML"}) {
    write(path / name, "text");
  }
  write(path / "icon.png", std::string("\x89PNG\r\n", 6));
  fs::create_symlink(dir_ / "secret.js", path / "outside.js");
  write(dir_ / "secret.js", "secret");

  const auto key = plugin_import::import_plugin_from_directory(*db_, path.string());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(stored_names(*key), (std::vector<std::string>{".eslintrc.json", "Index.HTML", "README.MD",
                                                           "dist/index.html", "icon.png", "plugin.json"}));
  EXPECT_EQ(entry_name(*key), "dist/index.html");
  const auto snippet = db_->get_snippet(*key);
  EXPECT_EQ((*snippet)->description, "Imported");
  EXPECT_TRUE((*snippet)->plugin_mode.value_or(false));
  const auto files = db_->get_files_by_snippet((*snippet)->files);
  for (const auto& file : *files) {
    if (file.filename == "icon.png") {
      EXPECT_EQ(file.content, "iVBORw0K");
      EXPECT_EQ(file.type, "png");
    }
    if (file.filename == "Index.HTML") {
      EXPECT_EQ(file.type, "html");
    }
  }
}

TEST_F(PluginImportTest, TheWalkStopsAtItsLimits) {
  const auto wide = folder("wide");
  for (int i = 0; i < 600; ++i) write(wide / ("f" + std::to_string(i) + ".js"), "x");
  const auto all = plugin_import::import_plugin_from_directory(*db_, wide.string());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(stored_names(*all).size(), 601u);

  const auto deep = folder("deep");
  write(deep / "a/b/c/d/e/f/g/h/x.js", "8 below");
  write(deep / "a/b/c/d/e/f/g/h/i/y.js", "9 below");
  const auto limited = plugin_import::import_plugin_from_directory(*db_, deep.string());
  ASSERT_TRUE(limited);
  EXPECT_EQ(stored_names(*limited), (std::vector<std::string>{"a/b/c/d/e/f/g/h/x.js", "plugin.json"}));
}

TEST_F(PluginImportTest, TheEntryFallsBackToTheFirstPage) {
  const auto path = folder("fallback", {{"main", "./dist/index.html"}});
  write(path / "dist/index.html", "<p>");
  const auto key = plugin_import::import_plugin_from_directory(*db_, path.string());
  ASSERT_TRUE(key);
  EXPECT_EQ(entry_name(*key), "dist/index.html");
  EXPECT_EQ((*db_->get_snippet(*key))->description, "Plugin");

  const auto only = folder("only", json::array());
  EXPECT_EQ(entry_name(*plugin_import::import_plugin_from_directory(*db_, only.string())), "plugin.json");
}

TEST_F(PluginImportTest, FailsRatherThanStoreAPageEmpty) {
  const auto path = folder("broken");
  write(path / "index.html", "<p>");
  write(path / "latin1.txt", "caf\xE9");
  const auto before = db_->get_snippets()->size();
  const auto failed = plugin_import::import_plugin_from_directory(*db_, path.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to read latin1.txt: not UTF-8 text");
  EXPECT_EQ(db_->get_snippets()->size(), before);

  struct Case {
    std::string path;
    std::string error;
  };
  fs::create_directories(dir_ / "empty");
  write(dir_ / "file.txt", "x");
  const Case cases[] = {
      {(dir_ / "nowhere").string(), "Invalid path: No such file or directory"},
      {(dir_ / "empty").string(), "No plugin.json or plugin.meta.json found in directory"},
      {(dir_ / "file.txt").string(), "No plugin.json or plugin.meta.json found in directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin_import::import_plugin_from_directory(*db_, c.path).error(), c.error);
  const auto bad = dir_ / "bad";
  write(bad / "plugin.json", "{");
  EXPECT_TRUE(plugin_import::import_plugin_from_directory(*db_, bad.string()).error().starts_with("Invalid manifest JSON: "));
}

TEST_F(PluginImportTest, ALinkAllowsTheFolderItselfOnceItIsStored) {
  const auto path = folder("dev", {{"title", "Dev"}, {"url", "npm:other"}, {"main", "index.html"}});
  write(path / "index.html", "<p>");
  int announced = 0;
  const auto key = plugin_import::import_plugin_from_directory_as_devlink(*db_, path.string(), [&] { ++announced; });
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(db_->get_config()->dev_plugin_base_dirs, std::vector<std::string>{fs::canonical(path).string()});
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(stored_names(*key), std::vector<std::string>{"plugin.json"});
  const auto files = db_->get_files_by_snippet((*db_->get_snippet(*key))->files);
  const auto manifest = (*files)[0].content;
  EXPECT_EQ(manifest, json({{"main", "index.html"}, {"title", "Dev"}, {"url", "devlink:" + fs::canonical(path).string()}}).dump());

  // Linked again: a new snippet, the list as it was, nothing announced.
  const auto again = plugin_import::import_plugin_from_directory_as_devlink(*db_, path.string(), [&] { ++announced; });
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *key);
  EXPECT_EQ(db_->get_config()->dev_plugin_base_dirs.size(), 1u);
  EXPECT_EQ(announced, 1);

  // Refused: the settings stay as they were.
  const auto array = folder("array", json::array());
  EXPECT_EQ(plugin_import::import_plugin_from_directory_as_devlink(*db_, array.string(), [&] { ++announced; }).error(),
            "Manifest is not an object");
  EXPECT_EQ(db_->get_config()->dev_plugin_base_dirs.size(), 1u);
}

TEST_F(PluginImportTest, ABackEndBroughtInFromAFolderIsAllowed) {
  const auto path = folder("with-backend", {{"backend", {{"runtime", "node"}, {"entry", "server"}, {"cwd", "bin"}}}});
  write(path / "bin/server", "console.log(1)");
  write(path / "index.html", "<p>");
  const auto key = plugin_import::import_plugin_from_directory(*db_, path.string());
  ASSERT_TRUE(key);
  // Its program is kept whatever its name, and allowed to run.
  EXPECT_EQ(stored_names(*key), (std::vector<std::string>{"bin/server", "index.html", "plugin.json"}));
  EXPECT_TRUE(db_->get(std::string(backend_consent::kKeyPrefix) + *key).value().has_value());
}

}  // namespace
}  // namespace tavrel_lib::plugin
