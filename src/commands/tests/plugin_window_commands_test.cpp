// The command that shows a plug-in's page in a window of its own, over a
// headless shell with the program's access table and a real store: which
// page the window loads, the size and limits its manifest gives it, what it
// logs, and the permissions granted to plug-in pages.
#include "tavrel_lib/commands/plugin_window_commands.h"

#include <gtest/gtest.h>

#include "command_calls.h"
#include "plugin_store.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/commands/dispatcher.h"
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

  // Whether a plug-in page shown in `window` (in its web view `webview`)
  // may read the clipboard's text.
  // Whether the page of the plug-in `key` in that window and web view may
  // read the clipboard.
  bool page_may_read_clipboard(const std::string& key, const std::string& window, const std::string& webview) {
    const shell::CallOrigin page{.window = window,
                                 .webview = webview,
                                 .local = false,
                                 .url = "tavrel-plugin://p/" + key + "/index.html"};
    return app_.access_scope("plugin:clipboard|read_clipboard_text", page).has_value();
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
      [" clipboard:allow-read-clipboard-text ", "", "no-colon", 7, "clipboard:allow-read-clipboard-text"]}})"}});
  const auto other = snippet({{"plugin.json", R"({"main":"index.html"})"}});
  EXPECT_FALSE(page_may_read_clipboard(key, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_EQ(calls_.ok("show_plugin_content_only", {{"snippetKey", key}}), json());
  EXPECT_TRUE(page_may_read_clipboard(key, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_TRUE(page_may_read_clipboard(key, "search", "search_plugin_content"));
  EXPECT_TRUE(page_may_read_clipboard(key, "plugin_content", "plugin_content"));
  EXPECT_FALSE(page_may_read_clipboard(key, "settings", "settings"));
  EXPECT_FALSE(page_may_read_clipboard(other, "plugin_content_only", "plugin_content_only_wv"));
  EXPECT_FALSE(page_may_read_clipboard(other, "search", "search_plugin_content"));
}

// An identifier the shell does not know refuses the grant: the page is
// still shown, the refusal is logged once, and a later call does not try
// it again.
TEST_F(ShowPluginContentOnly, AnUnknownPermissionIsLoggedOnceAndThePageStillShows) {
  const auto key = snippet({{"plugin.json", R"({"pluginSetting":{"permissions":["nope:thing"]}})"}});
  for (int call = 1; call <= 2; ++call) {
    EXPECT_EQ(calls_.ok("show_plugin_content_only", {{"snippetKey", key}}), json());
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->is_visible());
    logged(call);
  }
  const auto refusals = log_.with("[Plugin] add_capability failed for permissions [\"nope:thing\"]: ");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("[WARN]"), std::string::npos) << refusals[0];
}

}  // namespace
}  // namespace tavrel_lib::commands
