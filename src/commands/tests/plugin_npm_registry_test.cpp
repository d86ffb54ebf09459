// The npm plug-in commands with the real npm against a real registry on
// 127.0.0.1 (verdaccio, set as the user's registry): packages the test
// builds and publishes there are searched, installed, listed, made into
// snippets, served, published again and removed. npm's cache and
// configuration stay in the test's folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "npm_command_store.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/plugin_npm_commands.h"
#include "tavrel_lib/plugin/npm_plugins.h"
#include "tavrel_lib/plugin/plugin_protocol.h"
#include "tvl_db/database.h"
#include "tvl_testing/files.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"
#include "verdaccio_registry.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace npm = plugin::npm;
using nlohmann::json;

class NpmAgainstARegistry : public test::NpmCommandStore {
 protected:
  NpmAgainstARegistry() {
    env_.set("npm_config_cache", (dir_ / "npm-cache").string());
    env_.set("npm_config_userconfig", (dir_ / "npmrc").string());
    std::ofstream(dir_ / "npmrc") << "";
    // The public services are nowhere: only the registry the user set is
    // asked.
    places_ = std::make_shared<npm::NpmPlugins>(
        npm::NpmPlugins{.folder = folder_,
                        .npm = npm::NpmProgram::system(),
                        .endpoints = {.public_registry = "http://127.0.0.1:9",
                                      .mirror_registry = "http://127.0.0.1:9/mirror",
                                      .cdn = "http://127.0.0.1:9",
                                      .downloads = "http://127.0.0.1:9"}});
    bind_plugin_npm_commands(dispatcher_, places_);
  }

  tvl_testing::ScopedEnv env_;
  std::shared_ptr<npm::NpmPlugins> places_;
};

TEST_F(NpmAgainstARegistry, PublishedPackagesAreFoundInstalledServedRepublishedAndRemoved) {
  npm::testing::VerdaccioRegistry registry(dir_ / "registry");
  ASSERT_TRUE(registry.up()) << registry.log();
  const auto token = registry.add_user("tester", "secret-pass");
  ASSERT_FALSE(token.empty()) << registry.log();
  for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
           {"zeta-plugin", "Zeta"}, {"alpha-plugin", "Alpha"}, {"@acme/scoped-plugin", "Scoped"}}) {
    const auto package_dir = dir_ / "src" / title;
    npm::testing::lay_out_plugin_package(package_dir, name, "1.0.0", title);
    ASSERT_TRUE(registry.publish(package_dir, token)) << name;
  }

  ASSERT_TRUE(ok("plugin_npm_set_registry", {{"registry", registry.url()}}).is_null());
  ASSERT_TRUE(ok("plugin_npm_check_env").is_null());

  // Search, details and the manifest, before anything is installed.
  const auto hits = ok("plugin_npm_search", {{"keyword", "plugin"}});
  std::set<std::string> names;
  for (const auto& hit : hits) names.insert(hit["name"].get<std::string>());
  EXPECT_TRUE(names.contains("alpha-plugin")) << hits;
  const auto meta = ok("plugin_npm_package_meta", {{"packageName", "@acme/scoped-plugin"}});
  EXPECT_EQ(meta["version"], "1.0.0");
  EXPECT_TRUE(meta["time"].contains("1.0.0")) << meta;

  for (const char* name : {"zeta-plugin", "alpha-plugin", "@acme/scoped-plugin"}) {
    const auto installed = call("plugin_npm_install", {{"packageName", name}, {"isDev", false}});
    ASSERT_TRUE(installed.has_value()) << name << ": " << installed.error();
  }
  EXPECT_EQ(ok("plugin_npm_list"), json({"@acme/scoped-plugin", "alpha-plugin", "zeta-plugin"}));
  // The package's own scripts never ran.
  EXPECT_TRUE(fs::exists(folder_ / "node_modules/alpha-plugin/plugin.json"));
  EXPECT_FALSE(fs::exists(folder_ / "node_modules/alpha-plugin/SCRIPT_RAN"));
  EXPECT_EQ(ok("plugin_npm_get_manifest", {{"packageName", "alpha-plugin"}})["title"], "Alpha");

  const auto key =
      ok("plugin_npm_sync_to_snippet", {{"packageName", "alpha-plugin"}}).get<std::string>();
  const auto snippet = db_->get_snippet(key).value();
  ASSERT_TRUE(snippet.has_value());
  const auto files = db_->get_files_by_snippet(snippet->files).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(
      files[0].content,
      "{\n  \"main\": \"index.html\",\n  \"title\": \"Alpha\",\n  \"url\": \"npm:alpha-plugin\",\n"
      "  \"version\": \"1.0.0\"\n}");
  const auto again =
      ok("plugin_npm_sync_to_snippet", {{"packageName", "alpha-plugin"}}).get<std::string>();
  EXPECT_NE(again, key);
  EXPECT_EQ(ok("plugin_npm_get_snippet_key_by_package", {{"packageName", "alpha-plugin"}}), again);

  // Its page comes from the installed package.
  const auto page = plugin::handle_plugin_protocol_request(*db_, "/" + again + "/index.html",
                                                           std::nullopt, folder_);
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("<h1 id=\"hello\">Alpha</h1>"), std::string::npos) << page->body;

  // Publishing the installed plug-in: a raised version the registry lists,
  // the token nowhere in the package and gone with the run.
  ASSERT_TRUE(ok("plugin_npm_set_publish_token", {{"token", token}}).is_null());
  const auto published = call("plugin_npm_publish", {{"snippetKey", again}, {"bumpType", "minor"}});
  ASSERT_TRUE(published.has_value()) << published.error() << registry.log();
  EXPECT_EQ(json::parse(*published), "1.1.0");
  EXPECT_EQ(registry.document("alpha-plugin")["dist-tags"]["latest"], "1.1.0");
  EXPECT_FALSE(fs::exists(folder_ / "node_modules/alpha-plugin/.npmrc"));
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(tvl_testing::read_file(entry.path()).find(token), std::string::npos) << entry.path();
  }

  // Update finds the new version.
  ASSERT_TRUE(ok("plugin_npm_update", {{"packageName", "alpha-plugin"}}).is_null());
  EXPECT_EQ(json::parse(tvl_testing::read_file(
                folder_ / "node_modules/alpha-plugin/package.json"))["version"],
            "1.1.0");

  // A package the registry does not have is not looked for elsewhere.
  EXPECT_TRUE(error("plugin_npm_install", {{"packageName", "left-pad"}, {"isDev", false}})
                  .starts_with("npm install failed: "));

  ASSERT_TRUE(
      ok("plugin_npm_uninstall", {{"packageName", "alpha-plugin"}, {"isDev", false}}).is_null());
  EXPECT_FALSE(fs::exists(folder_ / "node_modules/alpha-plugin"));
  EXPECT_FALSE(db_->get_snippet(again).value().has_value());
  EXPECT_EQ(ok("plugin_npm_list"), json({"@acme/scoped-plugin", "zeta-plugin"}));
  EXPECT_TRUE(error("plugin_npm_uninstall", {{"packageName", "a/b/c"}, {"isDev", false}})
                  .starts_with("Invalid"));
}

}  // namespace
}  // namespace tavrel_lib::commands
