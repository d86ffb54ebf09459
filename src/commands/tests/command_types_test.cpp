// `tavrel --command-types`: the TypeScript the pages' bridge is typed with,
// taken from what each binding reads and answers.

#include "tavrel_lib/commands/command_types.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/registry.h"
#include "program_bindings.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tvl_models/group.h"

namespace tavrel_lib::commands {
namespace {

std::string line_of(const std::string& text, const std::string& start) {
  const auto at = text.find("\n  " + start + ": ");
  if (at == std::string::npos) return {};
  return text.substr(at + 3, text.find('\n', at + 1) - at - 3);
}

TEST(CommandTypes, EachBindingSaysWhatItTakesAndAnswers) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  Dispatcher dispatcher(app);
  const State<tvl_db::Database> db{"db"};
  must(bind_command(
      dispatcher, "get_group", CommandKind::Sync,
      [](std::shared_ptr<tvl_db::Database>, std::string) { return std::optional<tvl_models::Group>(); }, db,
      Arg<std::string>{"key"}));
  must(bind_command(
      dispatcher, "update_group_trigger_keys", CommandKind::Sync,
      [](shell::App*, std::string, std::optional<std::vector<std::string>>) {}, AppHandle{},
      Arg<std::string>{"key"}, OptArg<std::vector<std::string>>{"triggerKeys"}));
  must(bind_command(dispatcher, "health_check", CommandKind::Sync, [] { return true; }));
  must(bind_command(
      dispatcher, "set_config", CommandKind::Sync,
      [](const nlohmann::json&) -> std::expected<void, std::string> { return {}; },
      Arg<nlohmann::json, AsWritten<tvl_models::Config>>{"config"}));
  // A body that shapes its answer's text itself says nothing of its type.
  must(bind_command(dispatcher, "get_setup_status", CommandKind::Sync,
                    [] { return CommandResult(R"({"backendReady":true})"); }));
  // A text answered as a JSON string.
  must(bind_command(dispatcher, "get_local_dir", CommandKind::Sync, []() -> TextAnswer { return "/data"; }));

  std::ostringstream out;
  write_command_types(dispatcher, out);
  const std::string text = out.str();
  struct Case {
    std::string command;
    std::string line;
  };
  const Case cases[] = {
      {"get_group", "get_group: { args: { key: string; }; answer: Group | null };"},
      {"update_group_trigger_keys",
       "update_group_trigger_keys: { args: { key: string; triggerKeys?: string[] | null; }; answer: null };"},
      {"health_check", "health_check: { args: Record<string, never>; answer: boolean };"},
      {"set_config", "set_config: { args: { config: Config; }; answer: null };"},
      {"get_setup_status", "get_setup_status: { args: Record<string, never>; answer: unknown };"},
      {"get_local_dir", "get_local_dir: { args: Record<string, never>; answer: string };"},
      // No body yet: nothing is known of it.
      {"get_snippet", "get_snippet: { args: Record<string, unknown>; answer: unknown };"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(text, c.command), c.line) << c.command;
  // The records reached are declared, once each, as the back end writes them.
  EXPECT_NE(text.find("export type Group = {\n  key: string;\n"), std::string::npos);
  EXPECT_NE(text.find("export type Config = {\n  name: string;\n"), std::string::npos);
  EXPECT_EQ(text.find("ConfigSent"), std::string::npos);
  EXPECT_NE(text.find("export const COMMAND_NAMES = [\n  \""), std::string::npos);
}

// The program writes its own bindings' types, every registered name among
// them, and starts nothing: no log file, no data folder, no instance lock.
// What its bound commands answer is typed for the pages, but for the few
// whose answers are still shaped by hand: a command bound with an answer
// the pages must take on trust is caught here.
TEST(CommandTypes, TheProgramWritesItsBindingsAndStartsNothing) {
  tvl_testing::TempDir home;
  const auto printed = print_bindings("--command-types", home);
  ASSERT_TRUE(printed.has_value());
  const std::string& text = *printed;
  for (const CommandSpec& spec : registry()) {
    EXPECT_NE(text.find("\n  " + std::string(spec.name) + ": { args: "), std::string::npos) << spec.name;
  }
  EXPECT_EQ(line_of(text, "get_config"), "get_config: { args: Record<string, never>; answer: Config };");
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));

  const auto list = print_bindings("--list-commands", home);
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> untyped;
  std::istringstream lines(*list);
  for (std::string name, kind, state; lines >> name >> kind >> state;) {
    lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (state == "bound" && line_of(text, name).ends_with("answer: unknown };")) untyped.push_back(name);
  }
  // A plug-in's back end and its package's manifest answer whatever JSON
  // value they hold.
  const std::vector<std::string> still_by_hand = {
      "plugin_call_backend",
      "plugin_npm_get_manifest",
      "run_plugin_backend",
  };
  EXPECT_EQ(untyped, still_by_hand);

  // The capture's and the voice's answers as they are written: raw bytes,
  // records whose absent numbers are left out, texts.
  struct Case {
    std::string command;
    std::string line;
  };
  const Case answers[] = {
      {"take_capture_background_rgba",
       "take_capture_background_rgba: { args: { token: number; }; answer: Uint8Array };"},
      {"get_recording_encoding_status",
       "get_recording_encoding_status: { args: { path: string; }; answer: RecordingEncodingStatus | null };"},
      {"capture_and_crop", "capture_and_crop: { args: { region: Region; }; answer: CaptureResult };"},
      {"get_pixel_color", "get_pixel_color: { args: Record<string, never>; answer: string };"},
      {"get_voice_status", "get_voice_status: { args: Record<string, never>; answer: VoiceStatus };"},
  };
  for (const auto& c : answers) EXPECT_EQ(line_of(text, c.command), c.line) << c.command;
  EXPECT_NE(text.find("export type RecordingEncodingStatus = {\n  status: \"encoding\" | \"ready\" | \"cancelled\" | "
                      "\"failed\";\n  currentFrame?: number;\n"),
            std::string::npos);
  EXPECT_NE(text.find("  level: number | null;\n  error: null;\n};"), std::string::npos);
}

}  // namespace
}  // namespace tavrel_lib::commands
