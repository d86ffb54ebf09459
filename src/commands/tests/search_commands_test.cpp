// The search window's commands over a real store and a headless desktop:
// what each answers, what it asks of the window, and what it queues for
// the expansion executor.
#include "tavrel_lib/commands/search_commands.h"

#include <gtest/gtest.h>

#include "command_calls.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

class SearchCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto store = keyboard::test::open_store_with_snippet(
        dir_.path(), "greetings", R"({"filename":"signature","content":"Best regards","env":"plain","abbr":"sig"})");
    ASSERT_TRUE(store.db);
    file_key_ = store.files.at(0);
    app_.manage(store.db);
    bind_search_commands(dispatcher_, [this](shell::App&) {
      return SearchCommandPorts{.send_action = [this](keyboard::executor::ExecutorAction a) {
        sent_.push_back(std::move(a));
      }};
    });
    for (const char* event : {"search:switch-mode", "search:ai-prompt", "search-window-opened"}) {
      app_.listen(event, [this](const shell::Event& e) { events_.push_back(e.name + " " + e.payload); });
    }
  }
  std::shared_ptr<shell::Window> window() {
    auto w = app_.window(windows::search::kSearchLabel);
    return w ? *w : nullptr;
  }

  tvl_testing::TempDir dir_;
  std::string file_key_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  test::CommandCalls calls_{dispatcher_};
  std::vector<keyboard::executor::ExecutorAction> sent_;
  std::vector<std::string> events_;
};

TEST_F(SearchCommandsTest, TheHeightThePageAsksForStaysWithinItsRange) {
  EXPECT_EQ(calls_.ok("set_search_window_height", {{"heightPx", 500}}), json());  // no window: nothing
  calls_.ok("toggle_search_window");
  const std::pair<double, int> cases[] = {{50, 160}, {2000, 900}, {333.3, 333}};
  for (const auto& [asked, height] : cases) {
    EXPECT_EQ(calls_.ok("set_search_window_height", {{"heightPx", asked}}), json());
    EXPECT_EQ(window()->geometry().height, height) << asked;
  }
  EXPECT_FALSE(calls_.call("set_search_window_height", {{"heightPx", "tall"}}).has_value());
}

TEST_F(SearchCommandsTest, ASnippetRunsOrIsCopiedOnlyWhenItsFileExists) {
  calls_.ok("toggle_search_window");
  ASSERT_TRUE(window()->is_visible());
  for (const char* command : {"run_copy_only", "run_and_toggle_search_window"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(calls_.error(command, {{"fileKey", "no-such-file"}}), "File not found: no-such-file");
    EXPECT_TRUE(window()->is_visible());
    EXPECT_TRUE(sent_.empty());
  }
  EXPECT_EQ(calls_.ok("run_copy_only", {{"fileKey", file_key_}}), json());
  EXPECT_FALSE(window()->is_visible());
  ASSERT_EQ(sent_.size(), 1u);
  const auto* copy = std::get_if<keyboard::executor::action::CopyOnly>(&sent_[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->file.content, "Best regards");

  calls_.ok("toggle_search_window");
  EXPECT_EQ(calls_.ok("run_and_toggle_search_window", {{"fileKey", file_key_}}), json());
  EXPECT_FALSE(window()->is_visible());
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_NE(std::get_if<keyboard::executor::action::Direct>(&sent_[1]), nullptr);
  EXPECT_EQ(calls_.ok("hide_search_window"), json());
}

TEST_F(SearchCommandsTest, APluginPageTakesTheWindowAtItsHeightAndEitherClearLeavesIt) {
  std::vector<std::string> plugin_events;
  for (const char* event : {"search_plugin:enter", "search_plugin:exit"}) {
    app_.listen(event, [&](const shell::Event& e) { plugin_events.push_back(e.name); });
  }
  // Without the window there is no web view to send: the error, no mode.
  EXPECT_EQ(calls_.error("navigate_search_plugin_content", {{"snippetKey", "k"}}),
            "webview search_plugin_content not found");
  EXPECT_TRUE(plugin_events.empty());

  calls_.ok("toggle_search_window");
  const auto plugin_url = [&] { return *window()->webview_url(windows::search::kSearchPluginLabel); };
  // No stored default: 600 points; a stored one, held to the window's range.
  const std::pair<std::optional<double>, int> heights[] = {
      {std::nullopt, 600}, {480.0, 480}, {1200.0, 900}};
  for (const auto& [stored, height] : heights) {
    SCOPED_TRACE(stored.value_or(-1));
    auto db = *app_.state<tvl_db::Database>();
    ASSERT_TRUE(
        db->update_config([&](tvl_models::Config& c) { c.search_plugin_default_height = stored; }));
    EXPECT_EQ(calls_.ok("navigate_search_plugin_content", {{"snippetKey", "k"},
                                                           {"mainFilename", "index.html"},
                                                           {"initialPayload", {1, 2}}}),
              json());
    EXPECT_EQ(window()->geometry().height, height);
    EXPECT_TRUE(plugin_url().starts_with("tavrel-plugin://p/k/index.html?payload="))
        << plugin_url();
    EXPECT_TRUE(windows::search::search_plugin_mode(app_));
  }
  EXPECT_EQ(calls_.ok("clear_search_plugin_content"), json());
  EXPECT_EQ(plugin_url(), "about:blank");
  EXPECT_FALSE(windows::search::search_plugin_mode(app_));
  EXPECT_EQ(calls_.ok("clear_plugin_content"), json());
  EXPECT_EQ(plugin_events, (std::vector<std::string>{"search_plugin:enter", "search_plugin:enter",
                                                     "search_plugin:enter", "search_plugin:exit",
                                                     "search_plugin:exit"}));
  EXPECT_FALSE(calls_.call("navigate_search_plugin_content", json::object()).has_value())
      << "the key is required";
}

// A plug-in that names its height in its manifest gets it, within the
// window's range, before any stored default.
TEST_F(SearchCommandsTest, APluginsOwnHeightComesBeforeTheStoredDefault) {
  auto db = *app_.state<tvl_db::Database>();
  ASSERT_TRUE(db->update_config([](tvl_models::Config& c) { c.search_plugin_default_height = 480.0; }));
  const auto file = db->get_file(file_key_);
  ASSERT_TRUE(file && *file);
  const auto group = db->get_snippet((*file)->super_key);
  ASSERT_TRUE(group && *group);
  const auto plugin = [&](const std::string& manifest) {
    const json raw = {{"description", "p"},
                      {"public", false},
                      {"files", {{{"filename", "plugin.json"}, {"content", manifest}, {"env", ""}, {"abbr", ""}}}}};
    auto made = db->create_snippet((*group)->super_key, raw.dump());
    EXPECT_TRUE(made.has_value());
    return made ? made->key : std::string();
  };
  calls_.ok("toggle_search_window");
  const std::pair<std::string, int> cases[] = {{R"({"pluginSetting":{"height":420}})", 420},
                                               {R"({"pluginSetting":{"height":1200}})", 900},
                                               {R"({"pluginSetting":{"height":0}})", 480},
                                               {R"({"main":"index.html"})", 480}};
  for (const auto& [manifest, height] : cases) {
    SCOPED_TRACE(manifest);
    EXPECT_EQ(calls_.ok("navigate_search_plugin_content",
                        {{"snippetKey", plugin(manifest)}, {"mainFilename", "index.html"}}),
              json());
    EXPECT_EQ(window()->geometry().height, height);
  }
}

TEST_F(SearchCommandsTest, APromptIsCountedInBytesAndMustHoldMoreThanWhiteSpace) {
  const std::string three_bytes = "\xE2\x82\xAC";  // one character, three bytes
  std::string many;
  for (int i = 0; i < 349526; ++i) many += three_bytes;
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {std::string(1048576, 'a'), ""},
      {std::string(1048577, 'a'), "prompt too long: 1048577 bytes (max 1048576)"},
      {many, "prompt too long: 1048578 bytes (max 1048576)"},
      {" \t\n\xE3\x80\x80", "empty prompt"},  // the ideographic space is white space too
      {"", "empty prompt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    events_.clear();
    if (c.error.empty()) {
      calls_.ok("open_ai_with_prompt", {{"text", c.text}});
      EXPECT_EQ(events_.size(), 2u);
    } else {
      EXPECT_EQ(calls_.error("open_ai_with_prompt", {{"text", c.text}}), c.error);
      EXPECT_TRUE(events_.empty()) << "nothing shown for a refused prompt";
    }
  }
}

TEST_F(SearchCommandsTest, TheAiModeAndItsPromptReachThePageWithTheirKeysInOrder) {
  calls_.ok("open_ai_with_prompt", {{"text", " hi \xE2\x82\xAC "}});
  calls_.ok("open_ai_with_prompt", {{"text", "draft"}, {"autoSubmit", false}});
  calls_.ok("open_ai_with_prompt", {{"text", "x"}, {"autoSubmit", nullptr}});
  calls_.ok("show_search_window_ai_mode");
  EXPECT_EQ(events_, (std::vector<std::string>{
                         R"(search:switch-mode {"mode":"ai"})",
                         "search:ai-prompt {\"autoSubmit\":true,\"text\":\" hi \xE2\x82\xAC \"}",
                         R"(search:switch-mode {"mode":"ai"})",
                         R"(search:ai-prompt {"autoSubmit":false,"text":"draft"})",
                         R"(search:switch-mode {"mode":"ai"})",
                         R"(search:ai-prompt {"autoSubmit":true,"text":"x"})",
                         R"(search:switch-mode {"mode":"ai"})",
                     }));
  EXPECT_TRUE(window()->is_visible());
  EXPECT_FALSE(calls_.call("open_ai_with_prompt", {{"text", "x"}, {"autoSubmit", "yes"}}).has_value());
}

}  // namespace
}  // namespace tavrel_lib::commands
