// The command that shows a plug-in's page in a window of its own, over a
// headless shell with the program's access table and a real store: which
// page the window loads, the size and limits its manifest gives it, what it
// logs, and the permissions granted to plug-in pages.
#include "tavrel_lib/commands/plugin_window_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "command_calls.h"
#include "plugin_store.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/plugin/plugin_permissions.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_db/settings.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "tavrel_lib::commands::plugin_window";

class ShowPluginContentOnly : public plugin::PluginStore {
 protected:
  ShowPluginContentOnly() {
    app_.configure(context::build_app_context());
    app_.manage(db_);
    // The application's own page, whose origin the runner page is loaded from.
    EXPECT_TRUE(app_.create_window({.label = "main", .url = "index.html"}).has_value());
    bind_plugin_window_commands(dispatcher_);
  }

  std::shared_ptr<shell::HeadlessWindow> window() {
    const auto found = app_.window("plugin_content_only");
    return found ? std::dynamic_pointer_cast<shell::HeadlessWindow>(*found) : nullptr;
  }

  // The command's own log lines, once `count` have been written.
  std::vector<std::string> logged(std::size_t count) {
    EXPECT_TRUE(tvl_testing::eventually([&] { return log_.messages(kTarget).size() >= count; }));
    return log_.messages(kTarget);
  }

  // Whether the page of the plug-in `key` in that window and web view may
  // make the call `command` (an access-table key).
  bool page_may(const std::string& key, std::string_view command, const std::string& window,
                const std::string& webview) {
    const shell::CallOrigin page{.window = window,
                                 .webview = webview,
                                 .local = false,
                                 .url = "tavrel-plugin://p/" + key + "/index.html"};
    return app_.access_scope(command, page).has_value();
  }
  bool page_may_set_size(const std::string& key, const std::string& window, const std::string& webview) {
    return page_may(key, "plugin:window|set_size", window, webview);
  }

  tvl_testing::LogCapture log_{orvane_utils::log::Level::Info};
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  test::CommandCalls calls_{dispatcher_};
};

TEST_F(ShowPluginContentOnly, TheWindowLoadsThePageItsManifestAndArgumentsName) {
  struct Case {
    const char* what;
    std::optional<std::string> manifest;  // none: the snippet has no manifest
    json args;                            // besides the snippet key
    std::string page;                     // the address, after the snippet key
    std::pair<int, int> size;
    bool on_top;
    std::string logged;                   // after the snippet key
  };
  constexpr auto kQuery = "lang=en&theme=system";
  const Case cases[] = {
      {"no manifest: the runner page at the defaults", std::nullopt, json::object(),
       std::string("&mode=window&") + kQuery, {640, 480}, false, " (640x480, always_on_top=false)"},
      {"a size beyond the bounds is held to them", R"({"pluginSetting":{"width":100,"height":2000}})",
       json::object(), std::string("&mode=window&") + kQuery, {320, 900}, false,
       " (320x900, always_on_top=false)"},
      {"always on top, a fractional width", R"({"pluginSetting":{"alwaysOnTop":true,"width":800.5}})",
       json::object(), std::string("&mode=window&") + kQuery, {801, 480}, true,
       " (800.5x480, always_on_top=true)"},
      {"the entry file from the manifest", R"({"main":"dist/app.html"})", json::object(),
       std::string("/dist%2Fapp.html?") + kQuery, {640, 480}, false, " (640x480, always_on_top=false)"},
      {"a null entry file is none given", R"({"main":"dist/app.html"})", {{"mainFilename", nullptr}},
       std::string("/dist%2Fapp.html?") + kQuery, {640, 480}, false, " (640x480, always_on_top=false)"},
      {"the entry file given wins over the manifest's", R"({"main":"dist/app.html"})",
       {{"mainFilename", "other.html"}}, std::string("/other.html?") + kQuery, {640, 480}, false,
       " (640x480, always_on_top=false)"},
      {"an entry that is no string is none", R"({"main":5})", json::object(),
       std::string("&mode=window&") + kQuery, {640, 480}, false, " (640x480, always_on_top=false)"},
      {"the payload travels in the address", R"({"main":"index.html"})", {{"initialPayload", {{"x", 1}}}},
       std::string("/index.html?payload=eyJ4IjoxfQ&") + kQuery, {640, 480}, false,
       " (640x480, always_on_top=false)"},
      {"a null payload is none", R"({"main":"index.html"})", {{"initialPayload", nullptr}},
       std::string("/index.html?") + kQuery, {640, 480}, false, " (640x480, always_on_top=false)"},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> files = {{"index.html", "<p></p>"}};
    if (c.manifest) files.emplace_back("plugin.json", *c.manifest);
    const auto key = snippet(files);
    json args = c.args;
    args["snippetKey"] = key;
    EXPECT_EQ(calls_.ok("show_plugin_content_only", args), json());
    ++calls;

    const auto shown = window();
    ASSERT_NE(shown, nullptr);
    const bool runner = c.page.starts_with("&");
    EXPECT_EQ(shown->url(), runner ? "app://localhost/#/plugin-runner?snippetKey=" + key + c.page
                                   : "tavrel-plugin://p/" + key + c.page);
    EXPECT_EQ(std::pair(shown->geometry().width, shown->geometry().height), c.size);
    EXPECT_EQ(shown->min_size(), std::pair(320, 240));
    EXPECT_EQ(shown->max_size(), std::pair(1200, 900));
    EXPECT_EQ(shown->always_on_top(), c.on_top);
    EXPECT_TRUE(shown->is_visible());
    EXPECT_EQ(shown->focus_count(), static_cast<int>(calls));
    const auto lines = logged(calls);
    ASSERT_EQ(lines.size(), calls);
    EXPECT_EQ(lines.back(), "[Plugin] show_plugin_content_only: " + key + c.logged);
  }
}

TEST_F(ShowPluginContentOnly, OnlyAGivenDescriptionTitlesTheWindow) {
  const auto key = snippet({{"plugin.json", R"({"main":"index.html"})"}});
  EXPECT_EQ(calls_.ok("show_plugin_content_only", {{"snippetKey", key}, {"description", nullptr}}), json());
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->title(), "Plugin");
  EXPECT_EQ(calls_.ok("show_plugin_content_only", {{"snippetKey", key}, {"description", "Notes"}}), json());
  EXPECT_EQ(window()->title(), "Notes");
}

TEST_F(ShowPluginContentOnly, BadArgumentsAreRefusedAndAnUnknownSnippetShowsTheRunner) {
  for (const json& args : {json::object(), json{{"snippetKey", 5}},
                           json{{"snippetKey", "k"}, {"mainFilename", 5}},
                           json{{"snippetKey", "k"}, {"description", false}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(calls_.error("show_plugin_content_only", args).empty());
    EXPECT_EQ(window(), nullptr);
  }

  EXPECT_EQ(calls_.ok("show_plugin_content_only", {{"snippetKey", "no-such-snippet"}}), json());
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->url(),
            "app://localhost/#/plugin-runner?snippetKey=no-such-snippet&mode=window&lang=en&theme=system");
  EXPECT_EQ(logged(1).back(), "[Plugin] show_plugin_content_only: no-such-snippet (640x480, always_on_top=false)");
}

TEST_F(ShowPluginContentOnly, AWindowThatCannotBeMadeIsTheAnswerWordForWord) {
  // Another window already holds the label, so the plug-in's cannot be made.
  ASSERT_TRUE(app_.create_window({.label = "squatter", .webviews = {{.label = "plugin_content_only"}}}));
  const auto key = snippet({{"plugin.json", R"({"main":"index.html"})"}});
  EXPECT_EQ(calls_.error("show_plugin_content_only", {{"snippetKey", key}}),
            "Failed to build plugin content-only window: a window with the label plugin_content_only already exists");
  EXPECT_EQ(window(), nullptr);
  EXPECT_TRUE(log_.messages(kTarget).empty());
}

// What a plug-in asks for reaches its own pages in the plug-in windows and
// in the search window, and no other window's nor another plug-in's pages;
// the list's entries are trimmed and the malformed ones dropped.
TEST_F(ShowPluginContentOnly, ThePermissionsAManifestAsksForAreGrantedToThatPluginsPages) {
  const auto key = snippet({{"plugin.json", R"({"pluginSetting":{"permissions":
      [" core:window:allow-set-size ", "", "no-colon", 7, "core:window:allow-set-size"]}})"}});
  const auto other = snippet({{"plugin.json", R"({"main":"index.html"})"}});
  EXPECT_FALSE(page_may_set_size(key, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_EQ(calls_.ok("show_plugin_content_only", {{"snippetKey", key}}), json());
  EXPECT_TRUE(page_may_set_size(key, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_TRUE(page_may_set_size(key, "search", "search_plugin_content"));
  EXPECT_TRUE(page_may_set_size(key, "plugin_content", "plugin_content"));
  EXPECT_FALSE(page_may_set_size(key, "settings", "settings"));
  EXPECT_FALSE(page_may_set_size(other, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_FALSE(page_may_set_size(other, "search", "search_plugin_content"));
}

// Only window operations and the bridge's own calls are granted: a plug-in
// that asks to run programs, read files or call the application gets none
// of it, and each refusal is logged once however often it asks.
TEST_F(ShowPluginContentOnly, OnlyTheGrantableIdentifiersAreGrantedAndEachRefusalIsLoggedOnce) {
  const auto key = snippet({{"plugin.json", R"({"main":"index.html","pluginSetting":{"permissions":[
      "shell:allow-execute", "fs:allow-read-file", "http:default", "commands:allow-all", "nope:thing",
      "core:window:allow-set-size"]}})"}});
  const auto again = snippet({{"plugin.json", R"({"pluginSetting":{"permissions":["shell:allow-execute"]}})"}});
  for (const auto& shown : {key, key, again}) {
    EXPECT_EQ(calls_.ok("show_plugin_content_only", {{"snippetKey", shown}}), json());
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->is_visible());
  }
  logged(3);
  struct Case {
    const char* command;
    bool allowed;
  };
  const Case cases[] = {{"plugin:window|set_size", true},     {"plugin:shell|execute", false},
                        {"plugin:fs|read_file", false},       {"plugin:http|fetch", false},
                        {"get_config", false},                {"plugin_show_toast", true},
                        {"plugin_write_clipboard", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(page_may(key, c.command, "plugin_content_only", "plugin_content_only_wv"), c.allowed) << c.command;
  }
  for (const char* refused : {"shell:allow-execute", "fs:allow-read-file", "http:default", "commands:allow-all",
                              "nope:thing"}) {
    const auto lines = log_.with("[Plugin] permission " + std::string(refused) + " is not granted to plug-in pages");
    ASSERT_EQ(lines.size(), 1u) << refused;
    EXPECT_NE(lines[0].find("[WARN]"), std::string::npos) << lines[0];
  }
  EXPECT_FALSE(log_.contains("add_capability failed"));
}

// Each call grants what is new for that plug-in in one capability, or adds
// none: an identifier listed twice is taken once, a second opening brings
// nothing, an edited manifest only what it added, and another plug-in
// asking for the same gets its own. Calls that overlap grant each
// identifier once between them.
TEST_F(ShowPluginContentOnly, EachGrantAddsOneCapabilityOfWhatIsNewOrNone) {
  using List = std::vector<std::string>;
  constexpr auto kAsked = R"({"pluginSetting":{"permissions":["core:window:allow-set-size",
      " core:window:allow-set-position ", "shell:allow-execute", "core:window:allow-set-size"]}})";
  const auto key = snippet({{"plugin.json", kAsked}});
  const auto other = snippet({{"plugin.json", kAsked}});
  plugin::PluginPermissionGrants grants;
  EXPECT_EQ(grants.grant(app_, *db_, key), (List{"core:window:allow-set-size", "core:window:allow-set-position"}));
  EXPECT_TRUE(page_may_set_size(key, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_EQ(grants.grant(app_, *db_, key), List{});

  const auto stored = db_->get_snippet(key);
  ASSERT_TRUE(stored && *stored);
  auto files = db_->get_files_by_snippet((**stored).files);
  ASSERT_TRUE(files.has_value() && files->size() == 1);
  auto manifest = files->front();
  manifest.content =
      R"({"pluginSetting":{"permissions":["core:window:allow-set-always-on-top","core:window:allow-set-size"]}})";
  ASSERT_TRUE(db_->update_file(manifest.key, manifest));
  const auto may_stay_on_top = [&] {
    return page_may(key, "plugin:window|set_always_on_top", "plugin_content_only", "plugin_content_only_wv");
  };
  EXPECT_FALSE(may_stay_on_top());
  EXPECT_EQ(grants.grant(app_, *db_, key), List{"core:window:allow-set-always-on-top"});
  EXPECT_TRUE(may_stay_on_top());

  EXPECT_FALSE(page_may_set_size(other, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_EQ(grants.grant(app_, *db_, other), (List{"core:window:allow-set-size", "core:window:allow-set-position"}));

  const auto shared = snippet({{"plugin.json", kAsked}});
  std::vector<List> granted(16);
  {
    std::vector<std::jthread> calls;
    for (auto& answer : granted) calls.emplace_back([&] { answer = grants.grant(app_, *db_, shared); });
  }
  List all;
  for (const auto& answer : granted) all.insert(all.end(), answer.begin(), answer.end());
  std::ranges::sort(all);
  EXPECT_EQ(all, (List{"core:window:allow-set-position", "core:window:allow-set-size"}));
  EXPECT_FALSE(log_.contains("add_capability failed"));
}

// The search window's pane: the window made and sized for the plug-in, the
// page sent there with its payload, the front end told, the window shown.
class ShowPluginWindow : public ShowPluginContentOnly {
 protected:
  ShowPluginWindow() {
    app_.listen("search_plugin:enter", [this](const shell::Event& e) { entered_.push_back(e.payload); });
  }
  std::shared_ptr<shell::HeadlessWindow> search() {
    const auto found = app_.window("search");
    return found ? std::dynamic_pointer_cast<shell::HeadlessWindow>(*found) : nullptr;
  }
  std::vector<std::string> entered_;
};

TEST_F(ShowPluginWindow, BothCommandsShowThePageInThePaneAtThePluginsHeight) {
  struct Case {
    const char* what;
    std::string manifest;
    std::optional<double> stored;  // searchPluginDefaultHeight
    int height;
  };
  const Case cases[] = {
      {"no height anywhere", R"({"main":"index.html"})", std::nullopt, 600},
      {"zero is no height", R"({"main":"index.html","pluginSetting":{"height":0}})", 480, 480},
      {"negative is no height", R"({"main":"index.html","pluginSetting":{"height":-5}})", std::nullopt, 600},
      {"a string is no height", R"({"main":"index.html","pluginSetting":{"height":"500"}})", 480, 480},
      {"held to the window's most", R"({"main":"index.html","pluginSetting":{"height":1500}})", 480, 900},
      {"held to the window's least", R"({"main":"index.html","pluginSetting":{"height":100}})", 480, 160},
  };
  std::size_t logs = 0;
  for (const char* command : {"show_plugin_window", "open_plugin_content_window"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.what);
      ASSERT_TRUE(db_->update_config([&](tvl_models::Config& config) { config.search_plugin_default_height = c.stored; }));
      const auto key = snippet({{"plugin.json", c.manifest}, {"index.html", "<p></p>"}});
      entered_.clear();
      EXPECT_EQ(calls_.ok(command, {{"snippetKey", key}, {"initialPayload", {{"x", 1}}}, {"title", "t"}}), json());
      const auto window = search();
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(*window->webview_url("search_plugin_content"),
                "tavrel-plugin://p/" + key + "/index.html?payload=eyJ4IjoxfQ&lang=en&theme=system");
      EXPECT_EQ(window->geometry().height, c.height);
      EXPECT_TRUE(window->is_visible());
      EXPECT_TRUE(windows::search::search_plugin_mode(app_));
      ASSERT_EQ(entered_.size(), 1u);
      EXPECT_EQ(json::parse(entered_[0]), (json{{"main", "index.html"}, {"payload", {{"x", 1}}}, {"snippetKey", key}}));
      const bool logs_it = std::string_view(command) == "show_plugin_window";
      if (logs_it) ++logs;
      EXPECT_TRUE(tvl_testing::eventually([&] { return log_.messages(kTarget).size() == logs; }));
      if (logs_it) {
        EXPECT_EQ(log_.messages(kTarget).back(), "[Plugin] show_plugin_window (search right pane): " + key);
      }
    }
  }
  EXPECT_EQ(log_.messages(kTarget).size(), std::size(cases));
}

TEST_F(ShowPluginWindow, TheEntryFileComesFromTheCallerElseTheManifestElseTheRunner) {
  const auto key = snippet({{"plugin.json", R"({"main":"dist/app.html"})"}});
  const auto no_main = snippet({{"plugin.json", R"({"main":5})"}});
  const struct {
    std::string key;
    json args;
    std::string url;  // after "tavrel-plugin://p/<key>" or the runner's start
    json main;
  } cases[] = {
      {key, json::object(), "/dist%2Fapp.html?lang=en&theme=system", "dist/app.html"},
      {key, {{"mainFilename", nullptr}}, "/dist%2Fapp.html?lang=en&theme=system", "dist/app.html"},
      {key, {{"mainFilename", "other.html"}}, "/other.html?lang=en&theme=system", "other.html"},
      {no_main, json::object(), "&mode=search&lang=en&theme=system", nullptr},
      {"no-such-snippet", json::object(), "&mode=search&lang=en&theme=system", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump() + " " + c.key);
    json args = c.args;
    args["snippetKey"] = c.key;
    entered_.clear();
    EXPECT_EQ(calls_.ok("show_plugin_window", args), json());
    const auto url = *search()->webview_url("search_plugin_content");
    if (c.main.is_null()) {
      EXPECT_TRUE(url.starts_with("app://localhost/#/plugin-runner?snippetKey=" + c.key + c.url)) << url;
    } else {
      EXPECT_EQ(url, "tavrel-plugin://p/" + c.key + c.url);
    }
    ASSERT_EQ(entered_.size(), 1u);
    EXPECT_EQ(json::parse(entered_[0]), (json{{"main", c.main}, {"payload", nullptr}, {"snippetKey", c.key}}));
  }
}

constexpr const char* kSizedPlugin = R"({"main":"index.html","pluginSetting":{"height":300,
    "permissions":["core:window:allow-set-size"]}})";

// Another window holds the search page's web view: no window can be made,
// and nothing is sized or granted.
TEST_F(ShowPluginWindow, ASearchWindowThatCannotBeMadeIsTheAnswer) {
  const auto key = snippet({{"plugin.json", kSizedPlugin}});
  ASSERT_TRUE(app_.create_window({.label = "squatter", .webviews = {{.label = "search_main"}}}));
  for (const char* command : {"show_plugin_window", "open_plugin_content_window"}) {
    const auto error = calls_.error(command, {{"snippetKey", key}});
    EXPECT_TRUE(error.starts_with("Failed to build search window: ")) << error;
    EXPECT_EQ(search(), nullptr);
    EXPECT_FALSE(page_may_set_size(key, "search", "search_plugin_content")) << "nothing granted";
  }
  EXPECT_TRUE(entered_.empty());
  EXPECT_TRUE(log_.messages(kTarget).empty());
}

// A window "search" without the pane: sized and granted, then the pane's
// failure is the answer; the window is not shown and nothing is logged.
TEST_F(ShowPluginWindow, APaneThatCannotBeSentIsTheAnswerAfterTheSizeAndTheGrant) {
  const auto key = snippet({{"plugin.json", kSizedPlugin}});
  ASSERT_TRUE(app_.create_window({.label = "search", .url = "index.html", .height = 200, .visible = false}));
  for (const char* command : {"show_plugin_window", "open_plugin_content_window"}) {
    EXPECT_EQ(calls_.error(command, {{"snippetKey", key}}), "webview search_plugin_content not found");
    EXPECT_EQ(search()->geometry().height, 300);
    EXPECT_FALSE(search()->is_visible());
    EXPECT_TRUE(page_may_set_size(key, "search", "search_plugin_content"));
    EXPECT_TRUE(entered_.empty());
  }
  EXPECT_TRUE(log_.messages(kTarget).empty());
}

// The bridge's toast: a notification titled "Tavrel", its text cut at 500
// bytes without splitting a character.
TEST_F(ShowPluginContentOnly, AToastIsANotificationOfAtMost500Bytes) {
  const std::string e_acute = "\xC3\xA9";
  const std::pair<std::string, std::string> cases[] = {
      {std::string(600, 'a'), std::string(500, 'a')},
      {std::string(499, 'a') + e_acute + "b", std::string(499, 'a')},
      {std::string(498, 'a') + e_acute + "b", std::string(498, 'a') + e_acute},
      {std::string(500, 'z'), std::string(500, 'z')},
      {"saved", "saved"},
      {"", ""},
  };
  std::size_t shown = 0;
  for (const auto& [message, body] : cases) {
    SCOPED_TRACE(message.size());
    EXPECT_EQ(calls_.ok("plugin_show_toast", {{"message", message}}), json());
    const auto lines = log_.messages("shell::headless");
    ASSERT_EQ(lines.size(), ++shown);
    EXPECT_EQ(lines.back(), "[Shell] notification: Tavrel: " + body);
  }
  EXPECT_FALSE(calls_.error("plugin_show_toast", {{"message", 5}}).empty());
  EXPECT_FALSE(calls_.error("plugin_show_toast", json::object()).empty());
}

}  // namespace
}  // namespace tavrel_lib::commands
