// The program's own access table: which window and page may call what.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "call_origins.h"
#include "tavrel_lib/context/app_context.h"

namespace tavrel_lib::context {
namespace {

using shell::CallOrigin;

using test::local;

CallOrigin remote(const std::string& window, const std::string& url,
                  const std::string& webview = "") {
  return {window, webview.empty() ? window : webview, false, url};
}

class ProgramAccess : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = shell::AccessTable::build(permission_manifests(), capabilities());
    ASSERT_TRUE(built.has_value()) << built.error().text();
    table_ = new shell::AccessTable(std::move(*built));
  }
  static void TearDownTestSuite() { delete table_; }
  static shell::AccessTable* table_;
};
shell::AccessTable* ProgramAccess::table_ = nullptr;

TEST_F(ProgramAccess, WhichWindowMayCallWhat) {
  const std::string plugin_page = "tavrel-plugin://p/snippet_id_1/index.html";
  const std::string feedback_page = "orvaneanalytics-feedback://localhost/?locale=en&theme=light";
  struct Case {
    const char* key;
    CallOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      // Only pin windows resize themselves.
      {"plugin:window|set_size", local("main"), false},
      {"plugin:window|set_size", local("pin_42"), true},
      // Writing files: main and the editors, not the pins.
      {"plugin:fs|write_file", local("main"), true},
      {"plugin:fs|write_file", local("editor_3"), true},
      {"plugin:fs|write_file", local("pin_42"), false},
      {"plugin:opener|open_url", local("main"), true},
      // Running code, HTTP and the shell are the app windows' alone.
      {"plugin:code|run_code", local("main"), true},
      {"plugin:code|run_code", local("editor_3"), false},
      {"plugin:http|fetch", local("voice"), false},
      {"plugin:shell|spawn", local("plugin_content"), false},
      {"plugin:window|set_ignore_cursor_events", local("main"), true},
      {"plugin:window|set_ignore_cursor_events", local("editor_1"), false},
      // The overlay opens itself over what it captures; an editor never.
      {"plugin:window|set_shape", local("capture"), true},
      {"plugin:window|set_shape", local("editor_1"), false},
      // The voice window: the core set, the log and hiding itself.
      {"plugin:window|hide", local("voice"), true},
      {"plugin:window|show", local("voice"), false},
      {"plugin:log|log", local("voice"), true},
      {"plugin:clipboard-x|read_text", local("voice"), false},
      // Developer tools of the plug-in web view inside the search window.
      {"plugin:webview|internal_toggle_devtools", local("search", "search_plugin_content"), true},
      // The application's own commands: every window, its own pages only.
      {"get_config", local("main"), true},
      {"get_config", local("voice"), true},
      {"get_config", local("pin_1"), true},
      {"get_config", remote("plugin_content_only", plugin_page), false},
      // The npm publish token is read by the settings page alone, never by
      // a plug-in's page, wherever it is shown.
      {"plugin_npm_get_publish_token", local("main"), true},
      {"plugin_npm_get_publish_token", remote("plugin_content_only", plugin_page), false},
      {"plugin_npm_get_publish_token", remote("search", plugin_page, "search_plugin_content"), false},
      {"plugin_npm_publish", remote("plugin_content", plugin_page), false},
      // The bridge's clipboard write and toast are a plug-in page's only
      // application commands.
      {"plugin_show_toast", remote("plugin_content_only", plugin_page), true},
      {"plugin_write_clipboard", remote("search", plugin_page, "search_plugin_content"), true},
      {"plugin_call_backend", remote("search", plugin_page, "search_plugin_content"), true},
      {"plugin_call_backend", remote("plugin_content_only", plugin_page), true},
      {"run_plugin_backend", remote("plugin_content_only", plugin_page), false},
      {"plugin_stop_backend", remote("search", plugin_page, "search_plugin_content"), false},
      {"plugin_show_toast", remote("main", "asset://localhost/tmp/x.html"), false},
      {"get_config", remote("main", "asset://localhost/tmp/x.html"), false},
      // Plug-in pages have their own grants, not their window's.
      {"plugin:code|run_code", remote("plugin_content_only", plugin_page), false},
      {"plugin:code|run_code", remote("plugin_content", plugin_page), false},
      {"plugin:fs|read_file", remote("plugin_content_only", plugin_page), false},
      {"plugin:notification|notify", remote("plugin_content", plugin_page), true},
      {"plugin:window|set_title", remote("plugin_content_only", plugin_page), true},
      {"plugin:event|listen", remote("search", plugin_page, "search_plugin_content"), true},
      // The search window's own page, and a plug-in page laid over it, which
      // has the plug-in page's grants only.
      {"get_config", local("search", "search_main"), true},
      {"get_config", remote("search", plugin_page, "search_plugin_content"), false},
      // Saving a chat image reads a file of the user's: the application's
      // own pages only.
      {"save_ai_image", local("search", "search_main"), true},
      {"save_ai_image", remote("search", plugin_page, "search_plugin_content"), false},
      {"save_ai_image", remote("plugin_content", plugin_page), false},
      {"plugin:code|run_code", remote("search", plugin_page, "search_plugin_content"), false},
      {"plugin:fs|read_file", remote("search", plugin_page, "search_plugin_content"), false},
      // A plug-in page in some other window has nothing.
      {"plugin:event|listen", remote("main", plugin_page), false},
      // The plain-http form of the plug-in host is no plug-in page.
      {"plugin:event|listen", remote("plugin_content", "http://tavrel-plugin.localhost/x"), false},
      // The feedback page has its own four grants and nothing else.
      {"plugin:orvaneanalytics|submit_feedback", remote("feedback-window", feedback_page), true},
      {"plugin:orvaneanalytics|open_feedback_window", remote("feedback-window", feedback_page),
       true},
      {"plugin:orvaneanalytics|track_event", remote("feedback-window", feedback_page), true},
      {"plugin:window|close", remote("feedback-window", feedback_page), true},
      {"plugin:code|run_code", remote("feedback-window", feedback_page), false},
      {"get_config", remote("feedback-window", feedback_page), false},
      {"plugin:fs|read_file", remote("feedback-window", feedback_page), false},
      {"plugin:window|show", remote("feedback-window", feedback_page), false},
      // Its page in another window, or another page in its window: nothing.
      {"plugin:orvaneanalytics|submit_feedback", remote("main", feedback_page), false},
      {"plugin:orvaneanalytics|submit_feedback", local("feedback-window"), false},
      // Pages of the asset scheme get nothing at all.
      {"plugin:window|show", remote("main", "asset://localhost/home/u/a.html"), false},
      // Autostart is the back end's business, not a page's.
      {"plugin:autostart|enable", local("main"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_->decide(c.key, c.origin).has_value(), c.allowed)
        << c.key << " from " << c.origin.window << " " << (c.origin.local ? "local" : c.origin.url);
  }
}

// The screenshot commands read and write files and the clipboard by the
// paths they are given: no plug-in page reaches any of them, in any of the
// windows a plug-in page is shown in; the editor and the pins do.
TEST_F(ProgramAccess, PlugInPagesReachNoScreenshotCommand) {
  const std::string plugin_page = "tavrel-plugin://p/snippet_id_1/index.html";
  const CallOrigin plugin_pages[] = {remote("plugin_content_only", plugin_page), remote("plugin_content", plugin_page),
                                     remote("search", plugin_page, "search_plugin_content")};
  for (const char* command :
       {"capture_monitor", "capture_region", "capture_window", "capture_fullscreen", "save_screenshot",
        "save_screenshot_base64", "save_temp_screenshot_base64", "write_temp_image_from_base64", "save_code_image",
        "set_clipboard_text", "show_save_dialog", "show_open_image_dialog", "show_open_image_dialog_from_capture",
        "get_download_dir", "copy_file_to_path", "read_image_thumbnail", "read_image_thumbnail_png",
        "read_image_as_png_base64", "convert_image_to_png_file", "convert_image_to_thumbnail_file",
        "copy_image_to_clipboard", "copy_screenshot_to_clipboard", "get_background_thumbnail_path"}) {
    for (const auto& origin : plugin_pages) {
      EXPECT_FALSE(table_->decide(command, origin).has_value()) << command << " from " << origin.webview;
    }
    EXPECT_TRUE(table_->decide(command, local("editor_1")).has_value()) << command;
    EXPECT_TRUE(table_->decide(command, local("pin_1")).has_value()) << command;
  }
}

TEST_F(ProgramAccess, ScopesOfFileAndOpenerCommands) {
  const std::map<std::string, std::filesystem::path> vars = {
      {"APPDATA", "/home/u/.local/share/com.tavrel"},
      {"APPSUPPORT", "/home/u/.local/share"},
      {"HOME", "/home/u"},
      {"TEMP", "/run/user/1/tavrel"},
      {"DESKTOP", "/home/u/Desktop"},
      {"DOWNLOAD", "/home/u/Downloads"}};
  auto main_read = table_->decide("plugin:fs|read_file", local("main"));
  ASSERT_TRUE(main_read.has_value());
  EXPECT_TRUE(shell::path_in_scope(*main_read, "/home/u/notes/a.txt", vars));
  EXPECT_TRUE(shell::path_in_scope(*main_read, "/run/user/1/tavrel/x", vars));
  EXPECT_FALSE(shell::path_in_scope(*main_read, "/etc/passwd", vars));
  // The editors and pins read what the app windows read, no more.
  for (const char* window : {"pin_1", "editor_2"}) {
    auto read = table_->decide("plugin:fs|read_file", local(window));
    ASSERT_TRUE(read.has_value()) << window;
    EXPECT_TRUE(shell::path_in_scope(*read, "/home/u/Pictures/shot.png", vars)) << window;
    EXPECT_TRUE(shell::path_in_scope(*read, "/run/user/1/tavrel/edit.png", vars)) << window;
    EXPECT_FALSE(shell::path_in_scope(*read, "/etc/passwd", vars)) << window;
    EXPECT_FALSE(shell::path_in_scope(*read, "/var/lib/other/key.pem", vars)) << window;
  }
  auto write = table_->decide("plugin:fs|write_file", local("editor_1"));
  ASSERT_TRUE(write.has_value());
  EXPECT_TRUE(shell::path_in_scope(*write, "/home/u/Desktop/shot.png", vars));
  EXPECT_FALSE(shell::path_in_scope(*write, "/home/u/.bashrc", vars));
  // Granted without a scope: no path passes.
  auto read_dir = table_->decide("plugin:fs|read_dir", local("main"));
  ASSERT_TRUE(read_dir.has_value());
  EXPECT_FALSE(shell::path_in_scope(*read_dir, "/home/u/.local/share/com.tavrel/x", vars));

  auto open = table_->decide("plugin:opener|open_url", local("main"));
  ASSERT_TRUE(open.has_value());
  const auto url_ok = [&](const std::string& url) {
    return std::ranges::any_of(open->allow,
                               [&](const std::string& p) { return shell::glob_matches(p, url); });
  };
  EXPECT_TRUE(url_ok("mailto:a@b.c"));
  EXPECT_TRUE(url_ok("https://example.org/"));
  EXPECT_FALSE(url_ok("file:///etc/passwd"));
}

TEST_F(ProgramAccess, ManifestsResolveRunTimeGrantsAndRefuseUnknownOnes) {
  shell::AccessTable table = *table_;
  const shell::Capability good{
      "plugin-window-permissions",
      {"plugin_content"},
      {},
      false,
      {"tavrel-plugin://*"},
      {{"oauth:allow-open-github-oauth", {}}, {"global-shortcut:default", {}}}};
  EXPECT_TRUE(table.add_capability(good).has_value());
  EXPECT_TRUE(table
                  .decide("plugin:oauth|open_github_oauth",
                          remote("plugin_content", "tavrel-plugin://p/k/"))
                  .has_value());
  // No static capability grants it.
  EXPECT_FALSE(table_->decide("plugin:oauth|open_github_oauth", local("main")).has_value());
  const shell::Capability bad{"x", {"main"}, {}, true, {}, {{"orvaneanalytics:default", {}}}};
  EXPECT_EQ(table.add_capability(bad).error().text(), "unknown permission orvaneanalytics:default");
}

TEST(AppContext, IdentityMainWindowAndPolicy) {
  const auto context = build_app_context();
  EXPECT_EQ(context.identity.name, "Tavrel");
  EXPECT_EQ(context.identity.version, "7.1.0");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 728);
  EXPECT_EQ(main.min_height, 650);
  EXPECT_TRUE(main.center && main.resizable && main.decorations && main.visible);
  EXPECT_EQ(context.default_icon.width, 32);
  EXPECT_EQ(context.default_icon.height, 32);
  EXPECT_EQ(context.default_icon.pixels.size(), 4096u);
  const auto& csp = context.content_security_policy;
  EXPECT_TRUE(csp.starts_with("default-src 'self' 'unsafe-inline' 'unsafe-eval'; script-src "));
  EXPECT_NE(
      csp.find("; frame-src 'self' tavrel-plugin: https://tavrel-plugin.localhost; connect-src "),
      std::string::npos);
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 7);
  EXPECT_FALSE(csp.ends_with(" ") || csp.ends_with(";"));
  EXPECT_EQ(context.asset_scope.allow, (std::vector<std::string>{"$APPDATA/**", "$TEMP/**"}));

  ASSERT_EQ(context.plugin_config.size(), 2u);
  const auto updater = nlohmann::json::parse(context.plugin_config.at("updater"));
  // The feed and its key are build settings, empty unless a build sets them.
  EXPECT_EQ(updater["endpoints"].size(), update_endpoint().empty() ? 0u : 1u);
  EXPECT_EQ(updater["pubkey"], std::string(update_public_key()));
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
  EXPECT_EQ(nlohmann::json::parse(context.plugin_config.at("deep-link"))["desktop"]["schemes"],
            nlohmann::json::array({"tavrel"}));
}

}  // namespace
}  // namespace tavrel_lib::context
