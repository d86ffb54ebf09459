// Plug-in pages in the application's windows, over a headless shell: a
// named plug-in web view sent to a plug-in's page, and the window "plugin",
// which a close request only hides.
#include "tavrel_lib/plugin/plugin_window.h"

#include <gtest/gtest.h>

#include "shell/app.h"

namespace tavrel_lib::plugin {
namespace {

TEST(PluginWindow, APluginWebViewIsSentToThePluginsPage) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  ASSERT_TRUE(app.create_window({.label = "search_main", .url = "index.html#/search"}).has_value());
  auto view = app.create_window({.label = "search_plugin_content", .url = "about:blank"});
  ASSERT_TRUE(view.has_value());

  ASSERT_TRUE(navigate_plugin_webview(app, "search_plugin_content", "search_main", "k", "dist/index.html",
                                      nlohmann::json{{"x", 1}})
                  .has_value());
  EXPECT_EQ((*view)->url(), "tavrel-plugin://p/k/dist%2Findex.html?payload=eyJ4IjoxfQ&lang=en&theme=system");
  ASSERT_TRUE(
      navigate_plugin_webview(app, "search_plugin_content", "search_main", "k", std::nullopt, std::nullopt)
          .has_value());
  EXPECT_EQ((*view)->url(), "app://localhost/#/plugin-runner?snippetKey=k&mode=search&lang=en&theme=system");

  const auto missing = navigate_plugin_webview(app, "plugin_content_only", "main", "k", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "webview plugin_content_only not found");
}

TEST(PluginWindow, ClosingThePluginWindowHidesIt) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  auto plugin = app.create_window({.label = "plugin", .visible = true});
  auto other = app.create_window({.label = "other", .visible = true});
  ASSERT_TRUE(plugin.has_value() && other.has_value());
  attach_plugin_window_events(app);
  app.window_event("other", shell::WindowEvent::CloseRequested);
  EXPECT_TRUE((*plugin)->is_visible());
  EXPECT_TRUE((*other)->is_visible());
  app.window_event("plugin", shell::WindowEvent::CloseRequested);
  EXPECT_FALSE((*plugin)->is_visible());
  ASSERT_TRUE(app.show_window("plugin").has_value());
  EXPECT_TRUE((*plugin)->is_visible());
}

}  // namespace
}  // namespace tavrel_lib::plugin
