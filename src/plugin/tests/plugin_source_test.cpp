// Which file of a plug-in's folder a requested name means: the name, the
// name without its first folder, then its last component; for
// "index.html", the one such file down to three folders below the root;
// never a file outside the root, links resolved.
#include "tavrel_lib/plugin/plugin_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::plugin {
namespace {

namespace fs = std::filesystem;

class PluginFileLookup : public testing::Test {
 protected:
  // A file `relative` under the folder named `tree`, holding its own path.
  fs::path put(const std::string& tree, const std::string& relative) {
    const fs::path file = dir_.path() / tree / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << relative;
    return file;
  }
  // The path, relative to `tree`, that `name` resolves to; empty for none.
  std::string resolve(const std::string& tree, std::string_view name) {
    const fs::path root = fs::canonical(dir_.path() / tree);
    const auto found = resolve_plugin_file(root, root, name);
    return found ? fs::relative(*found, root).string() : std::string();
  }

  tvl_testing::TempDir dir_;
};

TEST_F(PluginFileLookup, TheCandidatesAreTriedInOrderAndTheIndexIsSearchedBoundedly) {
  put("order", "dist/app.js");
  put("order", "app.js");
  put("order", "assets/app.css");
  put("order", "x/assets/logo.png");
  put("one", "site/index.html");
  put("two", "a/index.html");
  put("two", "b/index.html");
  put("deep3", "a/b/c/index.html");
  put("deep4", "a/b/c/d/index.html");
  put("scoped", "node_modules/@acme/tool/dist/index.html");
  struct Case {
    const char* tree;
    const char* name;
    const char* found;  // empty: none
  };
  const Case cases[] = {
      {"order", "dist/app.js", "dist/app.js"},      // the name itself first
      {"order", "./dist/app.js", "dist/app.js"},    // without "./"
      {"order", "/dist/app.js", "dist/app.js"},     // without "/"
      {"order", "build/app.js", "app.js"},          // then without its first folder
      {"order", "x/assets/app.css", "assets/app.css"},
      {"order", "deep/er/logo.png", ""},            // the last component alone: not at the root
      {"order", "y/x/assets/logo.png", "x/assets/logo.png"},
      {"order", "missing/app.js", "app.js"},
      {"order", "nothing.js", ""},
      {"one", "index.html", "site/index.html"},     // one index below: taken
      {"one", "pages/index.html", "site/index.html"},
      {"two", "index.html", ""},                    // two: neither
      {"deep3", "index.html", "a/b/c/index.html"},  // three folders down: found
      {"deep4", "index.html", ""},                  // four: beyond the search
      {"one", "index.htm", ""},                     // only "index.html" is searched for
      {"scoped", "@acme/tool/dist/index.html", ""},
      {"scoped", "node_modules/@acme/tool/dist/index.html", "node_modules/@acme/tool/dist/index.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.tree, c.name), c.found) << c.tree << " " << c.name;
  }
}

TEST_F(PluginFileLookup, ALinkOutOfTheRootIsNeverFollowed) {
  put("root", "index.html");
  const fs::path secret = put("outside", "secret.txt");
  fs::create_symlink(secret, dir_.path() / "root" / "secret.txt");
  fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "root" / "out");
  put("root", "kept/inside.txt");
  fs::create_symlink(dir_.path() / "root" / "kept" / "inside.txt", dir_.path() / "root" / "alias.txt");
  EXPECT_EQ(resolve("root", "secret.txt"), "");
  EXPECT_EQ(resolve("root", "out/secret.txt"), "");
  EXPECT_EQ(resolve("root", "../outside/secret.txt"), "");
  EXPECT_EQ(resolve("root", "alias.txt"), "kept/inside.txt");  // a link that stays inside
}

// A scoped package lives two folders down the npm folder's packages; the
// package's own files are read from there.
TEST_F(PluginFileLookup, AScopedPackagesFileIsReadFromItsFolder) {
  const fs::path npm = dir_.path() / "plugins-npm";
  put("plugins-npm", "node_modules/@acme/tool/dist/main.js");
  const PluginSource npm_source{.kind = PluginSource::Kind::Npm, .path = {}};
  const auto read = read_plugin_file("k", npm_source, "dist/main.js", std::string("@acme/tool"), npm);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, "node_modules/@acme/tool/dist/main.js");
  const auto missing = read_plugin_file("k", npm_source, "gone.js", std::string("@acme/tool"), npm);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value()) << "not here: the stored copy is served";
  EXPECT_FALSE(read_plugin_file("k", npm_source, "../x.js", std::string("@acme/tool"), npm).has_value());
}

}  // namespace
}  // namespace tavrel_lib::plugin
