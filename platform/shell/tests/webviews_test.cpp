// Several web views in one window, on the headless back end: each has its
// own label, page, place and visibility; a label names one window or web
// view only; a page's call carries its web view's label and is judged by it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/headless_window.h"

namespace shell {
namespace {

using nlohmann::json;

const WindowConfig kTwoViews{
    .label = "search",
    .url = "index.html#/search",
    .width = 720,
    .height = 600,
    .webview_label = "search_main",
    .webviews = {
        {.label = "search_plugin_content", .url = "about:blank", .bounds = {0, 2000, 720, 1}}}};

class Webviews : public testing::Test {
 protected:
  Webviews() : app_(make_headless_backend(), tvl_runtime::global()) {
    std::map<std::string, Manifest> manifests;
    manifests["core:event"].permissions = {{"allow-emit", {"emit"}, {}, {}},
                                           {"allow-listen", {"listen"}, {}, {}}};
    manifests["core:webview"].permissions = {
        {"allow-all", {"get_all_webviews", "webview_size", "webview_position"}, {}, {}}};
    manifests["commands"].permissions = {{"allow-all", {"*"}, {}, {}}};
    // The program's shape: the application's pages anywhere in its windows,
    // plug-in pages by the web view they are shown in.
    auto access = AccessTable::build(
        manifests, {{"app",
                     {"search", "main"},
                     {},
                     true,
                     {},
                     {{"commands:allow-all", {}}, {"core:webview:allow-all", {}}}},
                    {"plugin",
                     {},
                     {"search_plugin_content"},
                     false,
                     {"tavrel-plugin://*"},
                     {{"core:event:allow-emit", {}}, {"core:webview:allow-all", {}}}}});
    EXPECT_TRUE(access.has_value());
    Context context;
    context.access = std::move(*access);
    app_.configure(std::move(context));
    app_.set_command_handler([](const Invocation& call) -> CommandResult {
      return json{{"window", call.window}, {"webview", call.webview}}.dump();
    });
  }
  std::shared_ptr<HeadlessWindow> made(const WindowConfig& config) {
    auto w = app_.create_window(config);
    EXPECT_TRUE(w.has_value()) << w.error().text();
    return w ? std::static_pointer_cast<HeadlessWindow>(*w) : nullptr;
  }
  App app_;
};

TEST_F(Webviews, EachHasItsOwnPagePlaceAndVisibility) {
  const auto window = made(kTwoViews);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->webview_labels(),
            (std::vector<std::string>{"search_main", "search_plugin_content"}));
  ASSERT_EQ(*app_.window_of_webview("search_plugin_content"), window);
  ASSERT_EQ(*app_.window_of_webview("search_main"), window);

  // Navigated and blanked by label, the other page staying where it was.
  ASSERT_TRUE(window->navigate_webview("search_plugin_content", "tavrel-plugin://p/k/index.html")
                  .has_value());
  EXPECT_EQ(*window->webview_url("search_plugin_content"), "tavrel-plugin://p/k/index.html");
  EXPECT_EQ(*window->webview_url("search_main"), "app://localhost/index.html#/search");
  ASSERT_TRUE(window->navigate_webview("search_plugin_content", "about:blank").has_value());
  EXPECT_EQ(*window->webview_url("search_plugin_content"), "about:blank");
  ASSERT_TRUE(window->navigate_webview("search_main", "index.html#/other").has_value());
  EXPECT_EQ(window->url(), "app://localhost/index.html#/other");

  // Placed within the window; the filling one is the window's content.
  EXPECT_EQ(window->webview_bounds("search_plugin_content")->y, 2000);
  ASSERT_TRUE(window->set_webview_bounds("search_plugin_content", {8, 72, 704, 520}).has_value());
  const auto bounds = *window->webview_bounds("search_plugin_content");
  EXPECT_EQ((std::array{bounds.x, bounds.y, bounds.width, bounds.height}),
            (std::array{8, 72, 704, 520}));
  const auto filling = *window->webview_bounds("search_main");
  EXPECT_EQ((std::array{filling.x, filling.y, filling.width, filling.height}),
            (std::array{0, 0, 720, 600}));
  EXPECT_EQ(window->set_webview_bounds("search_main", {1, 1, 1, 1}).error().kind,
            ShellError::Kind::Unsupported);

  ASSERT_TRUE(window->set_webview_visible("search_plugin_content", false).has_value());
  EXPECT_FALSE(*window->webview_visible("search_plugin_content"));
  ASSERT_TRUE(window->focus_webview("search_plugin_content").has_value());
  EXPECT_EQ(window->focused_webview(), "search_plugin_content");

  // A label the window does not hold: an error naming it, nothing changed.
  for (const auto& error :
       {window->navigate_webview("nope", "about:blank").error(),
        window->webview_url("nope").error(), window->set_webview_bounds("nope", {}).error(),
        window->focus_webview("nope").error(), app_.window_of_webview("nope").error()}) {
    EXPECT_EQ(error.kind, ShellError::Kind::WebviewNotFound);
    EXPECT_EQ(error.text(), "webview nope not found");
  }
}

TEST_F(Webviews, ALabelNamesOneWindowOrWebViewOnly) {
  ASSERT_NE(made(kTwoViews), nullptr);
  struct Case {
    const char* why;
    WindowConfig config;
    std::string taken;
  };
  const Case cases[] = {
      {"a window named as a laid-over web view",
       {.label = "search_plugin_content"},
       "search_plugin_content"},
      {"a window named as a filling web view", {.label = "search_main"}, "search_main"},
      {"a web view named as a window",
       {.label = "other", .webviews = {{.label = "search"}}},
       "search"},
      {"two web views of one window",
       {.label = "other", .webviews = {{.label = "v"}, {.label = "v"}}},
       "v"},
      {"a filling web view named as a laid-over one",
       {.label = "other", .webview_label = "v", .webviews = {{.label = "v"}}},
       "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto refused = app_.create_window(c.config);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ShellError::Kind::WindowExists);
    EXPECT_EQ(refused.error().detail, c.taken);
    EXPECT_FALSE(app_.window("other").has_value());
  }
}

TEST_F(Webviews, APageCallCarriesItsWebViewAndIsJudgedByIt) {
  ASSERT_NE(made(kTwoViews), nullptr);
  ASSERT_NE(made({.label = "main"}), nullptr);
  const CallOrigin search_page{"search", "search_main", true, "app://localhost/index.html#/search"};
  const CallOrigin plugin_page{"search", "search_plugin_content", false,
                               "tavrel-plugin://p/k/index.html"};

  auto answered = app_.call_from_page(search_page, "get_config", "{}");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(json::parse(*answered), (json{{"window", "search"}, {"webview", "search_main"}}));
  // A call naming no web view comes from the window's own page.
  answered =
      app_.call_from_page({"main", "", true, "app://localhost/index.html"}, "get_config", "{}");
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(json::parse(*answered), (json{{"window", "main"}, {"webview", "main"}}));

  // The plug-in page in the search window has its web view's grants, never
  // the application's.
  const auto refused = app_.call_from_page(plugin_page, "get_config", "{}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(
                "get_config not allowed on window \"search\", web view \"search_plugin_content\""),
            std::string::npos)
      << refused.error();
  EXPECT_TRUE(
      app_.call_from_page(plugin_page, "plugin:event|emit", R"({"event":"x"})").has_value());
  // The same page filling a window of its own has nothing.
  EXPECT_FALSE(app_.call_from_page({"main", "main", false, "tavrel-plugin://p/k/index.html"},
                                   "plugin:event|emit", R"({"event":"x"})")
                   .has_value());

  // The web views pages ask about: each with its window, each its own place.
  auto all = app_.call_from_page(search_page, "plugin:webview|get_all_webviews", "{}");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(json::parse(*all), json::parse(R"([{"label":"main","windowLabel":"main"},
    {"label":"search_main","windowLabel":"search"},{"label":"search_plugin_content","windowLabel":"search"}])"));
  auto own_size = app_.call_from_page(plugin_page, "plugin:webview|webview_size", "{}");
  ASSERT_TRUE(own_size.has_value()) << own_size.error();
  EXPECT_EQ(json::parse(*own_size), (json{{"width", 720}, {"height", 1}}));
  auto page_size = app_.call_from_page(search_page, "plugin:webview|webview_size", "{}");
  ASSERT_TRUE(page_size.has_value()) << page_size.error();
  EXPECT_EQ(json::parse(*page_size), (json{{"width", 720}, {"height", 600}}));
}


// A page laid over a window hears the application's broadcasts only for
// the events it was allowed to listen for, and only until it loads another
// page; what is sent to the window (its log lines, its focus) reaches the
// window's own page alone.
TEST_F(Webviews, ALaidOverPageHearsOnlyWhatItListensForWithItsOwnRights) {
  auto search = made(kTwoViews);
  ASSERT_NE(search, nullptr);
  const CallOrigin search_page{"search", "search_main", true, "app://localhost/index.html#/search"};
  const CallOrigin plugin_page{"search", "search_plugin_content", false,
                               "tavrel-plugin://p/k/index.html"};
  const auto heard = [&](std::string_view label) {
    std::vector<std::string> names;
    for (const auto& e : search->webview_events(label)) names.push_back(e.event + " " + e.payload);
    return names;
  };
  const auto listen = [&](const CallOrigin& page, const char* event) {
    return app_.call_from_page(page, "plugin:event|listen", json{{"event", event}}.dump());
  };

  // Without the right to listen, asking changes nothing.
  EXPECT_FALSE(listen(plugin_page, "theme").has_value());
  app_.emit("theme", "1");
  EXPECT_TRUE(heard("search_plugin_content").empty());
  EXPECT_EQ(heard("search_main"), std::vector<std::string>{"theme 1"});

  ASSERT_TRUE(app_.add_capability({"plugin-events",
                                   {},
                                   {"search_plugin_content"},
                                   false,
                                   {"tavrel-plugin://*"},
                                   {{"core:event:allow-listen", {}}}})
                  .has_value());
  ASSERT_TRUE(listen(plugin_page, "theme").has_value());
  app_.emit("theme", "2");
  app_.emit("other", "3");
  app_.emit_to("search", "window-focused", "null");
  app_.emit_to("search_main", "log://log", "4");
  // A page sends to every page: the same rule.
  ASSERT_TRUE(app_.call_from_page(plugin_page, "plugin:event|emit", R"({"event":"theme","payload":5})")
                  .has_value());
  // Sent to the plug-in's web view by its label, it is the plug-in page's.
  app_.emit_to("search_plugin_content", "search_plugin:payload", "6");
  EXPECT_EQ(heard("search_plugin_content"),
            (std::vector<std::string>{"theme 2", "theme 5", "search_plugin:payload 6"}));
  EXPECT_EQ(heard("search_main"), (std::vector<std::string>{"theme 1", "theme 2", "other 3", "window-focused null",
                                                            "log://log 4", "theme 5"}));

  // Another page in the web view starts without the listener.
  app_.page_loaded("search_plugin_content");
  app_.emit("theme", "7");
  EXPECT_EQ(heard("search_plugin_content").size(), 3u);
}

}  // namespace
}  // namespace shell
