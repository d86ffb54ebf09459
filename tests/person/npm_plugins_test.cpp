// npm plug-ins as a person meets them, with a registry of the test's own on
// 127.0.0.1 (verdaccio): the person sets it as the registry in the
// settings, then in the search panel's plug-in tab searches for a package
// the test published there (shown by the title its description gives),
// reads its read-me (Markdown, in the interface's language) and installs
// it; its plug-in snippet is made and its page (the plug-in runner, as its
// manifest names no page) opens in the panel, where the person uninstalls
// it: the package and the snippet are gone. Then the person keeps a
// publish token and publishes a plug-in snippet of the library, and the
// registry lists its new version.
#include <fstream>
#include <thread>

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
  // Its description and read-me in two languages, as the plug-in guide
  // tells authors to write them.
  {
    auto package = json::parse(std::ifstream(dir() / "hello" / "package.json"));
    package["description"] = "Hello - Says hello to you. | 你好 - 向你问好。";
    std::ofstream(dir() / "hello" / "package.json") << package.dump(2);
    std::ofstream(dir() / "hello" / "README.md")
        << "# Hello plug-in\n\nSays **hello**.\n\n----------\n\n# 你好插件\n\n向你问好。\n";
  }
  ASSERT_TRUE(registry.publish(dir() / "hello", token));

  // The first start makes the library; a plug-in of the person's own is
  // there before the next.
  start();
  stop();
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
  // A settings page by its key, clicked until `part` shows on it.
  const auto open_page = [&](const std::string& key, const std::string& part) {
    const std::string entry = "[data-settings-page=" + key + "]";
    if (!page_holds("settings", "!!document.querySelector('" + entry + "')")) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_element("settings", settings, entry)) return false;
      if (page_holds("settings", "!!document.querySelector(" + json(part).dump() + ")", 10s)) return true;
    }
    return false;
  };

  // The registry set where the person keeps developer settings.
  ASSERT_TRUE(open_page("plugin-backend", "[data-part=npm-registry] input")) << page_text("settings");
  // The public registry it shows is taken out first, all of it selected.
  const std::string registry_field = field_expression("npm registry");
  ASSERT_TRUE(click_field("settings", settings, "npm registry")) << page_text("settings");
  ASSERT_TRUE(page_holds("settings", "document.activeElement === " + registry_field));
  std::this_thread::sleep_for(150ms);
  chord({XK_Control_L}, XK_a);
  keys().tap(XK_BackSpace);
  ASSERT_TRUE(page_holds("settings", registry_field + ".value === ''")) << field_value("settings", "npm registry");
  ASSERT_TRUE(fill_labelled_field("settings", settings, "npm registry", registry.url()));
  ASSERT_TRUE(click_text("settings", settings, "Save registry")) << page_text("settings");
  ASSERT_TRUE(page_holds("settings", "document.body.innerText.includes('Registry saved.')"))
      << page_text("settings");
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] {
        std::string kept;
        std::getline(std::ifstream(npm_folder() / ".registry"), kept);
        return kept == registry.url();
      },
      10s));

  // Found in the search panel's plug-in tab, by the title its description
  // gives; only the registry set holds it.
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  const ::Window panel = window("Search");
  ASSERT_NE(panel, 0u) << output();
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";
  ASSERT_TRUE(click_text("search", panel, "Plug-ins")) << page_text("search");
  const std::string box = "[data-part=npm-search] input[type=search]";
  ASSERT_TRUE(page_holds("search", "!!document.querySelector(" + json(box).dump() + ")")) << page_text("search");
  ASSERT_TRUE(fill_field("search", panel, box, "hello"));
  keys().tap(XK_Return);
  const std::string hit = "[data-package=\"tavrel-plugin-hello\"]";
  const std::string hit_found = "document.querySelector(" + json(hit).dump() + ")";
  ASSERT_TRUE(page_holds("search", "!!" + hit_found)) << page_text("search");
  EXPECT_TRUE(page_holds("search", hit_found + ".querySelector('strong').innerText === 'Hello' && " + hit_found +
                                       ".innerText.includes('Says hello to you.') && !" + hit_found +
                                       ".innerText.includes('你好')"))
      << page_text("search");

  // Its details: the English half of the read-me, as Markdown.
  ASSERT_TRUE(click_element("search", panel, hit + " .tvl-panel-actions button:nth-child(1)"));
  EXPECT_TRUE(page_holds("search",
                         "(() => { const r = document.querySelector('[data-part=npm-readme]');"
                         " return !!r && r.querySelector('h1')?.innerText === 'Hello plug-in' &&"
                         " r.querySelector('strong')?.innerText === 'hello' && !r.innerText.includes('你好'); })()",
                         60s))
      << page_text("search");
  screenshot(panel, "npm-search-details");

  // Installed: the snippet is made and its page opens in the panel.
  ASSERT_TRUE(click_element("search", panel, hit + " .tvl-panel-actions button:nth-child(2)"));
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] { return snippets_holding("npm:tavrel-plugin-hello").size() == 1; }, 180s))
      << output() << page_text("search");
  EXPECT_TRUE(fs::exists(npm_folder() / "node_modules/tavrel-plugin-hello/plugin.json"));
  EXPECT_FALSE(fs::exists(npm_folder() / "node_modules/tavrel-plugin-hello/SCRIPT_RAN"));
  ASSERT_TRUE(page_holds("search_plugin_content", "document.body.innerText.includes('Uninstall')", 60s))
      << page_text("search_plugin_content") << output();
  screenshot(panel, "npm-plugin-opened");

  // Uninstalled from its page in the panel, asked twice.
  ASSERT_TRUE(click_text("search_plugin_content", panel, "Uninstall")) << page_text("search_plugin_content");
  ASSERT_TRUE(click_text("search_plugin_content", panel, "Uninstall this plug-in?"))
      << page_text("search_plugin_content");
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] {
        return !fs::exists(npm_folder() / "node_modules/tavrel-plugin-hello") &&
               snippets_holding("npm:tavrel-plugin-hello").empty();
      },
      120s))
      << output();

  // The publishing page, opened now, counts none installed.
  ASSERT_TRUE(focus(settings));
  ASSERT_TRUE(open_page("plugin-npm", "[data-part=npm-publish]")) << page_text("settings");
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('No plug-in package is installed.')"))
      << page_text("settings");

  // Published from that page, with the token the person keeps there.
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
