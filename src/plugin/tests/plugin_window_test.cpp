// Plug-in pages in the application's windows, over a headless shell: a
// named plug-in web view sent to a plug-in's page, and the window "plugin",
// which a close request only hides.
#include "tavrel_lib/plugin/plugin_window.h"

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/headless_window.h"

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

// A plug-in's own window: made on the first call, then reused, its page,
// size and limits following each call; a maximum below the minimum leaves
// the one it had, and only a given description changes the title.
TEST(PluginWindow, TheContentOnlyWindowIsMadeOnceAndFollowsEachCall) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  ASSERT_TRUE(app.create_window({.label = "main", .url = "index.html"}).has_value());
  ASSERT_TRUE(open_plugin_content_only_window(app, "k", std::nullopt, std::nullopt, std::nullopt, {}).has_value());
  const auto made = app.window("plugin_content_only");
  ASSERT_TRUE(made.has_value());
  const auto window = std::dynamic_pointer_cast<shell::HeadlessWindow>(*made);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->url(), "app://localhost/#/plugin-runner?snippetKey=k&mode=window&lang=en&theme=system");
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(window->focus_count(), 1);
  EXPECT_EQ(window->title(), "Plugin");
  EXPECT_EQ(window->geometry().width, 640);
  EXPECT_EQ(window->geometry().height, 480);
  EXPECT_EQ(window->min_size(), std::pair(320, 240));
  EXPECT_EQ(window->max_size(), std::pair(1200, 900));
  EXPECT_FALSE(window->always_on_top());

  window->hide();
  const PluginWindowOptions bigger{.width = 900,
                                   .height = 700,
                                   .min_width = 400,
                                   .min_height = 300,
                                   .max_width = 100,
                                   .max_height = 1000,
                                   .always_on_top = true};
  ASSERT_TRUE(open_plugin_content_only_window(app, "k2", "dist/index.html", nlohmann::json{{"x", 1}}, "", bigger)
                  .has_value());
  ASSERT_EQ(app.window("plugin_content_only").value(), *made);
  EXPECT_EQ(window->url(), "tavrel-plugin://p/k2/dist%2Findex.html?payload=eyJ4IjoxfQ&lang=en&theme=system");
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(window->focus_count(), 2);
  EXPECT_EQ(window->title(), "");
  EXPECT_EQ(window->geometry().width, 900);
  EXPECT_EQ(window->geometry().height, 700);
  EXPECT_EQ(window->min_size(), std::pair(400, 300));
  EXPECT_EQ(window->max_size(), std::pair(1200, 900));
  EXPECT_TRUE(window->always_on_top());

  ASSERT_TRUE(open_plugin_content_only_window(app, "k3", std::nullopt, std::nullopt, std::nullopt, {}).has_value());
  EXPECT_EQ(window->title(), "");
  EXPECT_EQ(window->max_size(), std::pair(1200, 900));
  EXPECT_FALSE(window->always_on_top());
}

// A window made with a maximum below its minimum has none.
TEST(PluginWindow, AMaximumBelowTheMinimumIsNone) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  const PluginWindowOptions narrow{.max_width = 300};
  ASSERT_TRUE(open_plugin_content_only_window(app, "k", std::nullopt, std::nullopt, "Notes", narrow).has_value());
  const auto window = std::dynamic_pointer_cast<shell::HeadlessWindow>(app.window("plugin_content_only").value());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Notes");
  EXPECT_EQ(window->max_size(), std::pair(0, 0));
  window->set_size(5000, 5000);
  EXPECT_EQ(window->geometry().width, 5000);
}

}  // namespace
}  // namespace tavrel_lib::plugin
