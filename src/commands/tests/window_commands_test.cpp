// The window command `show_settings_window` and the JSON forms of the
// capture windows' small records.
#include "tavrel_lib/commands/window_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"

namespace tavrel_lib::commands {
namespace {

TEST(WindowCommands, SettingsWindowIsCreatedOnceThenShownAndFocused) {
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  show_settings_window(app);
  auto window = app.window("settings");
  ASSERT_TRUE(window);
  EXPECT_TRUE((*window)->is_visible());
  EXPECT_TRUE((*window)->is_focused());
  EXPECT_EQ((*window)->config().url, "index.html#/settings");
  EXPECT_EQ((*window)->config().min_width, 600);
  (*window)->hide();
  show_settings_window(app);
  auto again = app.window("settings");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), window->get());
  EXPECT_TRUE((*again)->is_visible());
}

TEST(WindowCommands, ShowSettingsWindowAnswersNullWhateverTheOpenerDoes) {
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  Dispatcher dispatcher(app);
  int opened = 0;
  bind_window_commands(dispatcher, [&opened](shell::App&) { ++opened; });
  EXPECT_EQ(dispatcher.invoke_and_wait({.command = "show_settings_window", .payload = "{}"}), "null");
  EXPECT_EQ(dispatcher.invoke_and_wait({.command = "show_settings_window", .payload = "{}"}), "null");
  EXPECT_EQ(opened, 2);
}

TEST(WindowPayloads, CompactObjectsInDeclarationOrder) {
  EXPECT_EQ(to_json_text(ScrollMatchPayload{.score = 0.5, .matched = true, .reason = "ok"}),
            R"({"score":0.5,"matched":true,"reason":"ok"})");
  EXPECT_EQ(to_json_text(ScrollMatchPayload{.score = 0.1, .matched = false, .reason = ""}),
            R"({"score":0.1,"matched":false,"reason":""})");
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(to_json_text(ScrollMatchPayload{.score = bad, .matched = false, .reason = "x"}),
              R"({"score":null,"matched":false,"reason":"x"})");
  }
  EXPECT_EQ(to_json_text(RunningWindowApp{.name = "Editor \"1\""}), R"({"name":"Editor \"1\""})");
  EXPECT_EQ(to_json_text(ScrollAutoPausedPayload{.reason = "end"}), R"({"reason":"end"})");
  EXPECT_EQ(to_json_text(std::optional<ScrollStitchingStatus>{}), "null");
  EXPECT_EQ(to_json_text(std::optional<ScrollStitchingStatus>{{.status = "stitching"}}), R"({"status":"stitching"})");
}

}  // namespace
}  // namespace tavrel_lib::commands
