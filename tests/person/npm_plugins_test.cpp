// npm plug-ins as a person meets them, with a registry of the test's own on
// 127.0.0.1 (verdaccio) as the registry the user set: on the settings'
// publishing page the person searches for a package the test published
// there and installs it; its plug-in snippet is made and its page (the
// plug-in runner, as its manifest names no page) opens, where the person
// uninstalls it: the package and the snippet are gone. Then the person
// keeps a publish token and publishes a plug-in snippet of the library,
// and the registry lists its new version.
#include <fstream>

// Before the X11 headers, whose macros clash with the HTTP library's names.
#include "verdaccio_registry.h"
// clang-format off
#include "support/person.h"
// clang-format on
#include "tvl_db/database.h"
#include "tvl_db/library.h"
#include "tvl_models/config.h"
#include "tvl_testing/scoped_env.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;
namespace npm_test = tavrel_lib::plugin::npm::testing;
using nlohmann::json;

class NpmPlugins : public PersonTest {
 protected:
  fs::path npm_folder() const { return store_dir().parent_path() / "plugins-npm"; }
  // The stored snippets whose only file's content holds `text`.
  std::vector<tvl_models::Snippet> snippets_holding(const std::string& text) {
    std::vector<tvl_models::Snippet> found;
    auto db = open_store();
    if (!db) return found;
    auto all = db->get_snippets_raw();
    if (!all) return found;
    for (const auto& s : *all) {
      const auto files = db->get_files_by_snippet(s.files);
      if (files && !files->empty() && files->front().content.find(text) != std::string::npos)
        found.push_back(s);
    }
    return found;
  }
  tvl_testing::ScopedEnv env_;
};

TEST_F(NpmPlugins, FoundInstalledOpenedUninstalledAndPublished) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // The test's own npm runs keep their cache and configuration here.
  env_.set("npm_config_cache", (dir() / "npm-cache").string());
  env_.set("npm_config_userconfig", (dir() / "npmrc").string());
  std::ofstream(dir() / "npmrc") << "";
  npm_test::VerdaccioRegistry registry(dir() / "registry");
  ASSERT_TRUE(registry.up()) << registry.log();
  const auto token = registry.add_user("author", "secret-pass");
  ASSERT_FALSE(token.empty()) << registry.log();
  npm_test::lay_out_plugin_package(dir() / "hello", "tavrel-plugin-hello", "1.0.0", "Hello",
                                   std::nullopt);
  ASSERT_TRUE(registry.publish(dir() / "hello", token));

  // The first start makes the library; the registry and a plug-in of the
  // person's own are there before the next.
  start();
  stop();
  fs::create_directories(npm_folder());
  std::ofstream(npm_folder() / ".registry") << registry.url();
  {
    auto db = open_store();
    ASSERT_TRUE(db);
    const json raw = {
        {"description", "my tool"},
        {"public", false},
        {"files",
         {{{"filename", "plugin.json"},
           {"content", R"({"title": "My tool", "main": "index.html"})"},
           {"env", ""},
           {"abbr", ""}},
          {{"filename", "index.html"}, {"content", "<p>mine</p>"}, {"env", ""}, {"abbr", ""}}}}};
    ASSERT_TRUE(db->create_snippet_at({.group_key = std::nullopt, .plugin = tvl_db::NewPlugin{1}},
                                      raw.dump()));
  }
  start();

  if (window("Settings", 1s) == 0) {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  }
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(focus(settings));
  ASSERT_TRUE(
      page_holds("settings", "!!document.querySelector('[data-settings-page=plugin-npm]')"));
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=plugin-npm]"));
    shown = page_holds(
        "settings", "!!document.querySelector('[data-part=npm-search] input[type=search]')", 10s);
  }
  ASSERT_TRUE(shown) << page_text("settings");

  // Searched and installed: the snippet is made and its page opens.
  ASSERT_TRUE(
      fill_field("settings", settings, "[data-part=npm-search] input[type=search]", "hello"));
  keys().tap(XK_Return);
  const std::string hit = "[data-package=\"tavrel-plugin-hello\"]";
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector(" + json(hit).dump() + ")"))
      << page_text("settings");
  screenshot(settings, "npm-search-hit");
  ASSERT_TRUE(click_element("settings", settings, hit + " .tvl-panel-actions button:nth-child(2)"));
  ASSERT_TRUE(says("[Plugin] plugin_content_only navigated: snippet_key=", 180s))
      << output() << page_text("settings");
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] { return snippets_holding("npm:tavrel-plugin-hello").size() == 1; }, 30s));
  EXPECT_TRUE(fs::exists(npm_folder() / "node_modules/tavrel-plugin-hello/plugin.json"));
  EXPECT_FALSE(fs::exists(npm_folder() / "node_modules/tavrel-plugin-hello/SCRIPT_RAN"));
  const ::Window plugin = window("Plugin");
  ASSERT_NE(plugin, 0u) << output();
  ASSERT_TRUE(page_holds("plugin_content_only", "document.body.innerText.includes('Uninstall')"))
      << page_text("plugin_content_only");
  screenshot(plugin, "npm-plugin-opened");

  // Uninstalled from its page, asked twice.
  ASSERT_TRUE(focus(plugin));
  ASSERT_TRUE(click_text("plugin_content_only", plugin, "Uninstall"))
      << page_text("plugin_content_only");
  ASSERT_TRUE(click_text("plugin_content_only", plugin, "Uninstall this plug-in?"))
      << page_text("plugin_content_only");
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] {
        return !fs::exists(npm_folder() / "node_modules/tavrel-plugin-hello") &&
               snippets_holding("npm:tavrel-plugin-hello").empty();
      },
      120s))
      << output();

  // The publishing page no longer counts it as installed.
  EXPECT_TRUE(page_holds(
      "settings", "document.querySelector(" + json(hit).dump() +
                      ").dataset.installed === 'false' && "
                      "document.body.innerText.includes('No plug-in package is installed.')"))
      << page_text("settings");

  // Published from the same page, with the token the person keeps there.
  ASSERT_TRUE(focus(settings));
  ASSERT_TRUE(fill_labelled_field("settings", settings, "npm publish token", token));
  ASSERT_TRUE(fill_labelled_field("settings", settings,
                                  "Package name (for a plug-in not installed from npm)",
                                  "tavrel-plugin-mine"));
  ASSERT_TRUE(click_element("settings", settings, "[data-part=npm-publish] button[type=submit]"));
  EXPECT_TRUE(
      page_holds("settings", "document.body.innerText.includes('Published version 1.0.1.')", 120s))
      << page_text("settings");
  screenshot(settings, "npm-published");
  EXPECT_EQ(registry.document("tavrel-plugin-mine")["dist-tags"]["latest"], "1.0.1")
      << registry.log();
  stop();
}

}  // namespace
}  // namespace tvl_person
