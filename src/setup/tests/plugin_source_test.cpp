// Where a plug-in's files live, and the sync's question built on it:
// npm packages and development folders inside an allowed root keep their
// files outside the database; everything else, including any path that
// could step out of a root, is inline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavrel_lib/plugin/plugin_source.h"
#include "tavrel_lib/setup/plugin_external_files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::setup {
namespace {

namespace fs = std::filesystem;
using Kind = plugin::PluginSource::Kind;

class PluginSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "my plugin");
    fs::create_directories(root / "a..b");
    fs::create_directories(outside / "secret");
    // A link inside the root that leads out of it.
    fs::create_directory_symlink(outside / "secret", root / "escape");
    // A link inside the root that stays inside.
    fs::create_directory_symlink(root / "my plugin", root / "alias");
  }

  tvl_testing::TempDir base;
  fs::path root = base / "roots" / "dev";
  fs::path outside = base / "elsewhere";
};

TEST_F(PluginSourceTest, ClassifiesEachKindOfUrl) {
  const std::string in_root = (root / "my plugin").string();
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::vector<fs::path> roots;
    Kind expected;
  };
  const std::vector<fs::path> roots = {base / "unrelated", root};
  const Case cases[] = {
      {"no url", std::nullopt, roots, Kind::Inline},
      {"blank url", std::string(" \t\n\u3000"), roots, Kind::Inline},
      {"npm package with blanks around", std::string("  npm:@acme/widget \n"), roots, Kind::Npm},
      {"npm prefix in capitals", std::string("NPM:@acme/widget"), roots, Kind::Inline},
      {"cdn npm path, no roots", std::string("https://cdn.example.net/npm/widget@1/index.html"), {}, Kind::Npm},
      {"devlink inside a root", "devlink:" + in_root, roots, Kind::DevLink},
      {"devlink repeated prefix", "devlink:devlink: " + in_root, roots, Kind::DevLink},
      {"devlink with no roots", "devlink:" + in_root, {}, Kind::Inline},
      {"devlink to the root itself", "devlink:" + root.string(), roots, Kind::DevLink},
      {"devlink outside every root", "devlink:" + (outside / "secret").string(), roots, Kind::Inline},
      {"link escaping the root", "devlink:" + (root / "escape").string(), roots, Kind::Inline},
      {"link staying inside the root", "devlink:" + (root / "alias").string(), roots, Kind::DevLink},
      {"path that does not exist", "devlink:" + (root / "missing").string(), roots, Kind::Inline},
      {"file url percent-encoded", "file://" + root.string() + "/my%20plugin", roots, Kind::DevLink},
      {"dot dot in a step", "devlink:" + root.string() + "/my plugin/../my plugin", roots, Kind::Inline},
      {"dot dot inside a name", "devlink:" + (root / "a..b").string(), roots, Kind::Inline},
      {"encoded parent step", "file://" + root.string() + "/my%20plugin/%2E%2E/%2e%2e/elsewhere", roots,
       Kind::Inline},
      {"bytes that are not UTF-8", "file://" + root.string() + "/%FF", roots, Kind::Inline},
      {"NUL byte cutting the path short", "file://" + root.string() + "/my%20plugin%00/elsewhere", roots,
       Kind::Inline},
      {"prefix in capitals", "DEVLINK:" + in_root, roots, Kind::Inline},
      {"ordinary web page", std::string("https://example.com/plugin/index.html"), roots, Kind::Inline},
  };
  for (const auto& c : cases) {
    const auto source = plugin::classify_plugin_url(c.url, c.roots);
    EXPECT_EQ(source.kind, c.expected) << c.name;
    EXPECT_EQ(setup::plugin_uses_external_files(c.url, c.roots), c.expected != Kind::Inline) << c.name;
  }
}

TEST_F(PluginSourceTest, DevLinkCarriesThePathAsWrittenNotResolved) {
  const auto source =
      plugin::classify_plugin_url("file://" + root.string() + "/alias", {root});
  ASSERT_EQ(source.kind, Kind::DevLink);
  EXPECT_EQ(source.path, root / "alias");
}

TEST_F(PluginSourceTest, ARootThatCannotBeResolvedAcceptsNothing) {
  const std::string url = "devlink:" + (root / "my plugin").string();
  EXPECT_FALSE(setup::plugin_uses_external_files(url, {base / "no such root"}));
  // A later root that can be resolved still does.
  EXPECT_TRUE(setup::plugin_uses_external_files(url, {base / "no such root", root}));
}

}  // namespace
}  // namespace tavrel_lib::setup
