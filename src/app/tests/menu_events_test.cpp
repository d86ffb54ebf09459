// Menu clicks: the edit items reach the pages only while one of the
// program's windows has the focus, the settings item opens the settings
// window, and other items go to the tray's dispatcher unchanged. Requests
// of the plug-in scheme reach their handler.
#include "tavrel_lib/app/menu_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/app.h"
#include "tavrel_lib/setup/setup.h"
#include "tvl_db/database.h"

namespace tavrel_lib::app {
namespace {

class MenuEventsTest : public testing::Test {
 protected:
  MenuEventsTest() {
    hooks_ = setup::StartupHooks::defaults();
    hooks_.dispatch_tray_menu_event = [this](shell::App&, std::string_view id) { tray_.emplace_back(id); };
    app_.listen("native-edit-command", [this](const shell::Event& e) { edits_.push_back(e.payload); });
    app_.on_menu_event([this](std::string_view id) { handle_menu_event(app_, id, hooks_); });
  }

  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  setup::StartupHooks hooks_;
  std::vector<std::string> tray_;
  std::vector<std::string> edits_;
};

TEST_F(MenuEventsTest, EditItemsActOnlyWhileAWindowOfOursHasTheFocus) {
  auto main = app_.create_window({.label = "main", .url = "index.html"});
  ASSERT_TRUE(main);
  app_.menu_event("mac_edit_copy");
  EXPECT_TRUE(edits_.empty());

  (*main)->show();
  (*main)->set_focus();
  for (const char* id : {"mac_edit_undo", "mac_edit_redo", "mac_edit_cut", "mac_edit_copy", "mac_edit_paste",
                         "mac_edit_select_all"}) {
    app_.menu_event(id);
  }
  EXPECT_THAT(edits_, testing::ElementsAre("\"undo\"", "\"redo\"", "\"cut\"", "\"copy\"", "\"paste\"",
                                           "\"select-all\""));
  EXPECT_TRUE(tray_.empty());
}

TEST_F(MenuEventsTest, OtherItemsGoToTheTrayAndSettingsOpensItsWindow) {
  app_.menu_event("sync_now");
  app_.menu_event("mac_edit_copy ");
  EXPECT_THAT(tray_, testing::ElementsAre("sync_now", "mac_edit_copy "));

  app_.menu_event("mac_settings");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Focusing is the opener's last step: the task is done with the app then.
  auto opened = [&] {
    auto settings = app_.window("settings");
    return settings && (*settings)->is_visible() && (*settings)->is_focused();
  };
  while (!opened() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(opened());
  EXPECT_EQ(tray_.size(), 2u);
}

TEST(PluginScheme, RequestsReachTheProtocolHandlerWithPathAndQuery) {
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  auto hooks = setup::StartupHooks::defaults();
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;
  hooks.handle_plugin_protocol_request = [&seen](shell::App&, const std::string& path,
                                                 const std::optional<std::string>& query) {
    seen.emplace_back(path, query);
    return shell::SchemeResponse{.status = 200, .mime_type = "text/html", .body = "<p>plug-in</p>"};
  };
  setup::register_plugin_scheme(app, hooks);
  auto answer = app.handle_scheme("tavrel-plugin", {.uri = "tavrel-plugin://p/KEY/index.html?x=1",
                                                    .path = "/KEY/index.html", .query = "x=1"});
  EXPECT_EQ(answer.body, "<p>plug-in</p>");
  (void)app.handle_scheme("tavrel-plugin", {.uri = "tavrel-plugin://p/KEY/a.js", .path = "/KEY/a.js"});
  EXPECT_THAT(seen, testing::ElementsAre(testing::Pair("/KEY/index.html", std::optional<std::string>("x=1")),
                                         testing::Pair("/KEY/a.js", std::nullopt)));
  // The program's own handler serves nothing before the store is open,
  // never a page served wrongly.
  setup::register_plugin_scheme(app, setup::StartupHooks::defaults());
  const auto early = app.handle_scheme("tavrel-plugin", {.uri = "tavrel-plugin://p/K/x", .path = "/K/x"});
  EXPECT_EQ(early.status, 500);
  EXPECT_EQ(early.body, "Database not available");
}

}  // namespace
}  // namespace tavrel_lib::app
