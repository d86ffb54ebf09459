// The npm plug-in commands as the pages call them: through the dispatcher,
// against a real store in a temporary folder, a fake npm that records its
// command lines, and registries that are small servers on 127.0.0.1.

#include "tavrel_lib/commands/plugin_npm_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "npm_command_store.h"
#include "fake_npm.h"
#include "shell/app.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/data_effects.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/plugin/npm_plugins.h"
#include "tvl_db/database.h"
#include "tvl_mcp/plugin_guide.h"
#include "tvl_testing/files.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace npm = plugin::npm;
using nlohmann::json;

class PluginNpmCommands : public test::NpmCommandStore {
 protected:
  // Binds the commands over the fake npm (or none) and these registries.
  void bind(npm::NpmProgram program) {
    places_ = std::make_shared<npm::NpmPlugins>(
        npm::NpmPlugins{.folder = folder_,
                        .npm = std::move(program),
                        .endpoints = {.public_registry = "http://127.0.0.1:9/public/",
                                      .mirror_registry = "http://127.0.0.1:9/mirror"}});
    bind_plugin_npm_commands(dispatcher_, places_);
    bind_data_commands(dispatcher_, make_logging_data_effects(nullptr, places_));
  }

  npm::testing::FakeNpm fake_{dir_ / "fake"};
  std::shared_ptr<npm::NpmPlugins> places_;
};

TEST_F(PluginNpmCommands, WithoutNpmEveryNpmCommandSaysSoAndMakesNothing) {
  bind(npm::testing::FakeNpm::missing());
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"plugin_npm_check_env", json::object()},
           {"plugin_npm_install", {{"packageName", "demo"}, {"isDev", false}}},
           {"plugin_npm_install", {{"packageName", ""}, {"isDev", true}}},
           {"plugin_npm_update", {{"packageName", "-g"}}},
           {"plugin_npm_uninstall", {{"packageName", "demo"}, {"isDev", false}}}}) {
    EXPECT_EQ(error(command, args), "NODE_NPM_REQUIRED") << command;
  }
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(ok("plugin_npm_list"), json::array());
  EXPECT_EQ(ok("plugin_npm_base_dir"), folder_.string());
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(PluginNpmCommands, InstallRunsNpmWithoutScriptsAndNamesAfterDoubleDash) {
  bind(fake_.program());
  EXPECT_TRUE(ok("plugin_npm_check_env").is_null());
  EXPECT_TRUE(ok("plugin_npm_install", {{"packageName", " demo"}, {"isDev", false}}).is_null());
  ASSERT_EQ(fake_.runs(), 1);
  const auto run = fake_.run(1);
  EXPECT_EQ(run.args, (std::vector<std::string>{"install", "--save", "--ignore-scripts",
                                                "--registry=http://127.0.0.1:9/public", "--",
                                                " demo@latest"}));
  EXPECT_EQ(fs::path(run.cwd), fs::canonical(folder_));
  EXPECT_TRUE(run.path.starts_with((dir_ / "fake" / "bin").string() + ":")) << run.path;
  // The folder is a project of its own before npm first runs in it.
  EXPECT_EQ(json::parse(tvl_testing::read_file(folder_ / "package.json")),
            json::parse(R"({"dependencies":{},"description":"Tavrel npm plugins"})"));

  // Option-like and non-registry names never reach npm.
  for (const char* name :
       {"-g", "--registry=http://evil", "file:../x", "github:u/r", "a/b/c", "  "}) {
    EXPECT_FALSE(call("plugin_npm_install", {{"packageName", name}, {"isDev", false}}).has_value())
        << name;
    EXPECT_FALSE(call("plugin_npm_update", {{"packageName", name}}).has_value()) << name;
  }
  EXPECT_EQ(fake_.runs(), 1);
  EXPECT_EQ(error("plugin_npm_update", {{"packageName", "  "}}), "Package name cannot be empty");
}

TEST_F(PluginNpmCommands, WithoutARegistrySetTheMirrorFollowsAndBothFailuresAreNamed) {
  bind(fake_.program());
  // A link runs once per registry.
  fake_.fail("E404 first", 1);
  fake_.fail("E404 second", 2);
  const auto failed = error("plugin_npm_install", {{"packageName", "demo"}, {"isDev", true}});
  EXPECT_EQ(failed,
            "npm install failed: E404 second  (first registry: npm install failed: E404 first )");
  ASSERT_EQ(fake_.runs(), 2);
  EXPECT_EQ(fake_.run(1).args,
            (std::vector<std::string>{"link", "--ignore-scripts", "--", "demo"}));
  EXPECT_EQ(fake_.run(2).args, fake_.run(1).args);

  // The first registry fails, the mirror installs: no error.
  fake_.fail("E500", 3);
  EXPECT_TRUE(ok("plugin_npm_update", {{"packageName", "demo"}}).is_null());
  EXPECT_EQ(fake_.run(4).args[3], "--registry=http://127.0.0.1:9/mirror");
}

TEST_F(PluginNpmCommands, ARegistryTheUserSetIsUsedAlone) {
  bind(fake_.program());
  EXPECT_EQ(ok("plugin_npm_get_registry"), "http://127.0.0.1:9/public/");
  EXPECT_EQ(error("plugin_npm_set_registry", {{"registry", "http://registry.example.com"}}),
            "Registry URL must use https (http only to this machine)");
  EXPECT_TRUE(ok("plugin_npm_set_registry", {{"registry", " http://127.0.0.1:4873/ "}}).is_null());
  EXPECT_EQ(ok("plugin_npm_get_registry"), "http://127.0.0.1:4873/");
  fake_.fail("E404 not in the private registry");
  EXPECT_EQ(error("plugin_npm_install", {{"packageName", "@corp/private"}, {"isDev", false}}),
            "npm install failed: E404 not in the private registry ");
  ASSERT_EQ(fake_.runs(), 1);
  EXPECT_EQ(fake_.run(1).args[3], "--registry=http://127.0.0.1:4873");
}

TEST_F(PluginNpmCommands, InstallSyncFindAndUninstall) {
  bind(fake_.program());
  ASSERT_TRUE(
      ok("plugin_npm_install", {{"packageName", "@acme/tool"}, {"isDev", false}}).is_null());
  std::ofstream(folder_ / "node_modules/@acme/tool/plugin.json") << R"({"title": "Tool"})";
  const auto key = ok("plugin_npm_sync_to_snippet", {{"packageName", "@acme/tool"}});
  ASSERT_TRUE(key.is_string());
  EXPECT_EQ(ok("plugin_npm_get_snippet_key_by_package", {{"packageName", "@acme/tool"}}), key);
  EXPECT_TRUE(
      ok("plugin_npm_get_snippet_key_by_package", {{"packageName", "@acme/tool "}}).is_null());
  EXPECT_EQ(ok("plugin_npm_get_manifest", {{"packageName", "@acme/tool"}}),
            json({{"title", "Tool"}}));

  EXPECT_TRUE(
      ok("plugin_npm_uninstall", {{"packageName", "@acme/tool"}, {"isDev", true}}).is_null());
  EXPECT_EQ(fake_.run(2).args,
            (std::vector<std::string>{"uninstall", "--ignore-scripts", "--", "@acme/tool"}));
  EXPECT_TRUE(
      ok("plugin_npm_get_snippet_key_by_package", {{"packageName", "@acme/tool"}}).is_null());
  EXPECT_TRUE(ok("get_snippet", {{"key", key}}).is_null());
}

// Deleting a group that holds an npm plug-in works on a machine without
// npm: the package's folder and its map entry go with it.
TEST_F(PluginNpmCommands, DeletingAnNpmPluginsGroupNeedsNoNpm) {
  bind(npm::testing::FakeNpm::missing());
  fs::create_directories(folder_ / "node_modules/demo");
  std::ofstream(folder_ / "node_modules/demo/plugin.json") << R"({"title": "Demo"})";
  const auto key = ok("plugin_npm_sync_to_snippet", {{"packageName", "demo"}});
  ASSERT_TRUE(key.is_string());
  const auto group = db_->get_or_create_mcp_group().value();
  EXPECT_TRUE(ok("delete_group", {{"key", group}}).is_null());
  EXPECT_FALSE(fs::exists(folder_ / "node_modules/demo"));
  EXPECT_EQ(tvl_testing::read_file(folder_ / ".snippet-map.json"), "{}");
  EXPECT_TRUE(ok("get_snippet", {{"key", key}}).is_null());
}

TEST_F(PluginNpmCommands, PublishRunsAsATaskAndTheTokenCommands) {
  bind(fake_.program());
  EXPECT_TRUE(ok("plugin_npm_get_publish_token").is_null());
  EXPECT_TRUE(ok("plugin_npm_set_publish_token", {{"token", " t0k "}}).is_null());
  EXPECT_EQ(ok("plugin_npm_get_publish_token"), "t0k");
  const auto made = db_->create_snippet_at(
      tvl_db::NewSnippetPlace{.group_key = std::nullopt, .plugin = tvl_db::NewPlugin{0}},
      json{{"description", "p"},
           {"public", false},
           {"files", json::array({{{"filename", "plugin.json"},
                                   {"content", R"({"title":"P"})"},
                                   {"env", "plain"},
                                   {"abbr", ""}}})}}
          .dump());
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(ok("plugin_npm_publish",
               {{"snippetKey", made->key}, {"bumpType", "major"}, {"packageNameOverride", "p"}}),
            "2.0.0");
  EXPECT_EQ(fake_.npmrc(1), "//127.0.0.1:9/public/:_authToken=t0k\n");
  EXPECT_TRUE(ok("plugin_npm_clear_publish_token").is_null());
  EXPECT_TRUE(ok("plugin_npm_get_publish_token").is_null());
}

TEST_F(PluginNpmCommands, TheGuideByLanguage) {
  bind(fake_.program());
  EXPECT_EQ(ok("get_plugin_spec_doc", {{"lang", "zh-TW"}}),
            std::string(tvl_mcp::plugin_guide_zh_text()));
  EXPECT_EQ(ok("get_plugin_spec_doc", {{"lang", "en"}}), std::string(tvl_mcp::plugin_guide_text()));
}

}  // namespace
}  // namespace tavrel_lib::commands
