// `tavrel --list-commands`: the list of registered commands with whether a
// body is bound, written by the list itself and printed by the program.

#include "tavrel_lib/commands/command_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/registry.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "program_bindings.h"

namespace tavrel_lib::commands {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::optional<std::string> print_bindings(const std::string& option, const tvl_testing::TempDir& home) {
  tvl_testing::TempDir output;
  const auto printed = output / "printed.txt";
  tvl_testing::ChildProcess program(
      {TAVREL_PROGRAM, option},
      {.env = {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
               "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
               "XDG_RUNTIME_DIR=" + (home / "run").string(), "DISPLAY="},
       .output_file = printed.string()});
  if (program.wait_for(std::chrono::seconds(60)) != 0) return std::nullopt;
  return tvl_testing::read_file(printed);
}

namespace {

TEST(CommandList, NamesEveryCommandWithItsKindAndWhetherItIsBound) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  Dispatcher dispatcher(app);
  ASSERT_TRUE(bind_command(dispatcher, "get_config", CommandKind::Sync, [] { return 1; }).has_value());
  ASSERT_TRUE(bind_command(dispatcher, "search_files", CommandKind::Async, [] { return 2; }).has_value());

  std::ostringstream out;
  write_command_list(dispatcher, out);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), registry().size() + 1);
  for (std::size_t i = 0; i < registry().size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(std::string(registry()[i].name) + " ")) << lines[i];
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "get_config sync bound"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "search_files async bound"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "set_config sync unbound"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "search_snippets async unbound"), lines.end());
  EXPECT_EQ(lines.back(), "397 commands (269 sync, 128 async): 2 bound, 395 unbound");
}

// The program prints the list of its own bindings and ends without starting
// the application: no log file, no data folder, no instance lock.
TEST(CommandList, TheProgramPrintsItsBindingsAndStartsNothing) {
  tvl_testing::TempDir home;
  const auto printed = print_bindings("--list-commands", home);
  ASSERT_TRUE(printed.has_value());

  const auto lines = lines_of(*printed);
  ASSERT_EQ(lines.size(), registry().size() + 1);
  std::map<std::string, std::string> state;
  std::size_t bound = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string name, kind, binding;
    fields >> name >> kind >> binding;
    const CommandSpec* spec = find_command(name);
    ASSERT_NE(spec, nullptr) << lines[i];
    EXPECT_EQ(kind, spec->kind == CommandKind::Sync ? "sync" : "async") << lines[i];
    ASSERT_TRUE(binding == "bound" || binding == "unbound") << lines[i];
    bound += binding == "bound" ? 1 : 0;
    state[name] = binding;
  }
  EXPECT_EQ(state.size(), registry().size());
  // Bodies of the settings, data, sync-status, application, listener,
  // clipboard-history, plug-in window, WebDAV back-up, local back-up, sync-lane and auto-sync families.
  for (const char* name :
       {"get_config", "set_config", "set_primary_color", "set_webdav_config", "db_get", "db_put",
        "get_triggers", "search_snippets_with_files", "open_local_dir",
        "copy_snippet_files_to_clipboard", "get_machine_id", "get_pending_suggestions",
        "dismiss_suggestion", "clear_pending_suggestions", "cancel_voice_session",
        "get_clipboard_history", "restore_clipboard_paste_session", "set_clipboard_config", "run_file",
        "run_snippet_plugin", "show_plugin_content_only", "start_sync", "resolve_webdav_conflict",
        "test_webdav_connection", "restart_local_backup", "run_local_backup_now", "cloud_sync_now",
        "set_cloud_personal_sync", "cloud_push_snippet", "cloud_pull_snippet", "cloud_pull", "sync_push_snippet",
        "sync_push", "sync_pull", "sync_full", "sync_pull_snippet", "cloud_push", "cloud_sync", "restart_auto_sync"}) {
    EXPECT_EQ(state[name], "bound") << name;
  }
  EXPECT_EQ(lines.back(), "397 commands (269 sync, 128 async): " + std::to_string(bound) + " bound, " +
                              std::to_string(registry().size() - bound) + " unbound");
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// The README's list of the commands without a body is the program's: a
// command it calls unbuilt that has a body, or one without a body it leaves
// out, is a README that tells the person something else than the program.
TEST(CommandList, TheReadmeListsExactlyTheCommandsWithoutABody) {
  tvl_testing::TempDir home;
  const auto printed = print_bindings("--list-commands", home);
  ASSERT_TRUE(printed.has_value());
  std::set<std::string> unbound;
  for (const auto& line : lines_of(*printed)) {
    std::istringstream fields(line);
    std::string name, kind, binding;
    fields >> name >> kind >> binding;
    if (binding == "unbound") unbound.insert(name);
  }
  const std::string readme = tvl_testing::read_file(TAVREL_README);
  const std::string heading = "\n## Commands without a body\n";
  const auto from = readme.find(heading);
  // Once every command has a body the README says nothing of them.
  if (unbound.empty()) {
    EXPECT_EQ(from, std::string::npos) << "the README lists commands without a body, and every command has one";
    return;
  }
  ASSERT_NE(from, std::string::npos) << "the README has no section \"Commands without a body\"";
  const auto to = readme.find("\n## ", from + heading.size());
  const std::string section = readme.substr(from, to == std::string::npos ? std::string::npos : to - from);
  std::set<std::string> listed;
  const std::regex name("`([a-z][a-z0-9_]*)`");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), name); it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1].str());
  }
  for (const auto& command : listed) {
    const CommandSpec* spec = find_command(command);
    ASSERT_NE(spec, nullptr) << "the README names " << command << ", which is no command";
    EXPECT_TRUE(unbound.contains(command)) << "the README calls " << command << " unbuilt, but it has a body";
  }
  for (const auto& command : unbound) {
    EXPECT_TRUE(listed.contains(command)) << command << " has no body, and the README does not say so";
  }
}

}  // namespace
}  // namespace tavrel_lib::commands
