// The stored-code commands against a real store: a snippet's code runs only
// once its current content was saved on this machine.

#include "tavrel_lib/commands/code_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_calls.h"
#include "shell/app.h"
#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_db/database.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_models/json/io.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;
using tvl_db::Database;

class CodeCommandsTest : public testing::Test, public test::CommandCalls {
 protected:
  CodeCommandsTest() : CommandCalls(dispatcher_) {}

  void SetUp() override {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = Database::open(db_dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::shared_ptr<Database>(std::move(*opened));
    root_ = db_->create_root_group().value();
    app_.manage(db_);
    bind_data_commands(dispatcher_);
    bind_code_commands(dispatcher_);
  }

  // A snippet made straight in the store, as an import, a restore or sync
  // makes one: nothing of it is approved.
  tvl_models::Snippet add_snippet(const std::vector<std::pair<std::string, std::string>>& files) {
    json list = json::array();
    for (const auto& [env, content] : files) {
      list.push_back({{"filename", "f." + env}, {"content", content}, {"env", env}, {"abbr", ""}});
    }
    return db_->create_snippet(root_, json{{"description", "s"}, {"files", list}, {"public", false}}.dump())
        .value();
  }

  // Saves the file with new content as the editor does.
  void save(const std::string& key, const std::string& content) {
    auto file = db_->get_file(key).value().value();
    file.content = content;
    ok("update_file", {{"key", key}, {"file", json::parse(tvl_models::json::write_text(file))}});
  }

  tvl_testing::TempDir db_dir_;
  std::shared_ptr<Database> db_;
  std::string root_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
};

TEST_F(CodeCommandsTest, StoredCodeRunsOnlyWhenItsContentWasSavedHere) {
  const std::string refused(code::approval::kUnapprovedNotice);
  const auto snippet = add_snippet({{"sh", "echo restored"}});
  const std::string key = snippet.files.front();
  EXPECT_EQ(error("run_file", {{"fileKey", key}}), refused);

  save(key, "printf '%s|' {{clipboard}} \"$CLIPBOARD\" \"$SELECTION\"");
  EXPECT_EQ(ok("run_file", {{"fileKey", key}, {"clipboard", "$(id) 'q'"}}), "$(id) 'q'|$(id) 'q'||");

  // A change that did not come through the editor (sync) is not approved.
  auto synced = db_->get_file(key).value().value();
  synced.content = "echo changed by sync";
  ASSERT_TRUE(db_->update_file(key, synced).has_value());
  EXPECT_EQ(error("run_file", {{"fileKey", key}}), refused);

  // Approvals are this machine's: no page may write one.
  EXPECT_EQ(error("db_put", {{"key", "code_approved_" + key},
                             {"value", code::approval::content_digest("echo changed by sync")}}),
            "Forbidden: system key access denied");
  EXPECT_EQ(error("run_file", {{"fileKey", key}}), refused);

  const json made = ok("create_file", {{"snippetKey", snippet.key},
                                       {"file", {{"filename", "new.py"}, {"content", "print('made')"},
                                                 {"env", "python"}, {"abbr", ""}}}});
  EXPECT_EQ(ok("run_file", {{"fileKey", made["key"]}}), "made");
}

TEST_F(CodeCommandsTest, CodeAnMcpClientStoredRunsOnlyOnceSavedHere) {
  const std::string refused(code::approval::kUnapprovedNotice);
  auto made = tvl_mcp::execute_tool(*db_, std::make_shared<tvl_mcp::hooks::NoopHost>(), "create_snippet",
                                    {{"description", "Deploy"},
                                     {"files", {{{"filename", "deploy.sh"}, {"content", "printf deployed"}}}}});
  ASSERT_TRUE(made.has_value()) << made.error().text();
  const std::string key = db_->get_snippet((*made)["snippetKey"].get<std::string>()).value()->files.at(0);
  EXPECT_EQ(db_->get_file(key).value()->env, "shell");
  EXPECT_EQ(error("run_file", {{"fileKey", key}}), refused);

  // Rewritten by the client, still not the user's.
  ASSERT_TRUE(tvl_mcp::execute_tool(*db_, std::make_shared<tvl_mcp::hooks::NoopHost>(), "update_snippet",
                                    {{"snippetKey", (*made)["snippetKey"]},
                                     {"files", {{{"filename", "deploy.sh"}, {"content", "printf again"}}}}})
                  .has_value());
  const std::string replaced = db_->get_snippet((*made)["snippetKey"].get<std::string>()).value()->files.at(0);
  EXPECT_EQ(error("run_file", {{"fileKey", replaced}}), refused);

  save(replaced, "printf saved");
  EXPECT_EQ(ok("run_file", {{"fileKey", replaced}}), "saved");
}

TEST_F(CodeCommandsTest, RunFileAnswersAndErrors) {
  const auto snippet = add_snippet({{"plain", "text {{clipboard}} {{selection}}"}, {"Go", "x"}});
  // Text needs no approval: nothing runs.
  EXPECT_EQ(ok("run_file", {{"fileKey", snippet.files[0]}, {"clipboard", "c"}}), "text c ");
  save(snippet.files[1], "x");
  EXPECT_EQ(error("run_file", {{"fileKey", snippet.files[1]}}), "Unsupported environment: Go");
  EXPECT_EQ(error("run_file", {{"fileKey", "file_id_none"}}), "File not found: file_id_none");
  EXPECT_NE(error("run_file", json::object()).find("fileKey"), std::string::npos);
}

TEST_F(CodeCommandsTest, SnippetPluginRunsItsEntryFileWithTheInput) {
  auto snippet = add_snippet({{"sh", "printf first"}, {"sh", "printf '%s/%s' \"$CLIPBOARD\" \"$SELECTION\""}});
  save(snippet.files[0], "printf first");
  save(snippet.files[1], "printf '%s/%s' \"$CLIPBOARD\" \"$SELECTION\"");
  EXPECT_EQ(ok("run_snippet_plugin", {{"snippetKey", snippet.key}}), "first");
  snippet.plugin_entry = snippet.files[1];
  ASSERT_TRUE(db_->put(snippet.key, snippet.serialize()).has_value());
  EXPECT_EQ(ok("run_snippet_plugin", {{"snippetKey", snippet.key}, {"input", "in"}}), "in/in");
  snippet.plugin_entry = "file_id_elsewhere";
  ASSERT_TRUE(db_->put(snippet.key, snippet.serialize()).has_value());
  EXPECT_EQ(ok("run_snippet_plugin", {{"snippetKey", snippet.key}}), "first");
  EXPECT_EQ(error("run_snippet_plugin", {{"snippetKey", "snippet_id_none"}}), "Snippet not found: snippet_id_none");
}

// The page commands through the application's own access table.
class CodePluginTest : public testing::Test {
 protected:
  void SetUp() override {
    app_.configure(context::build_app_context());
    ASSERT_TRUE(app_.create_window({.label = "main"}).has_value());
    install_code_plugin(app_);
  }

  CommandResult page(const std::string& command, const json& args,
                     const shell::CallOrigin& origin = {"main", "main", true, "app://localhost/index.html"}) {
    return app_.call_from_page(origin, "plugin:code|" + command, args.dump());
  }
  static std::string text(const CommandResult& r) { return r ? *r : "refused: " + r.error(); }

  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(CodePluginTest, CommandsAnswerAsTheFrontEndExpects) {
  const struct {
    const char* command;
    json args;
    std::string expected;
  } rows[] = {
      {"run_code", {{"env", "PLAIN"}, {"content", "a {{clipboard}}"}, {"clipboard", "c"}}, R"("a c")"},
      {"run_code", {{"env", "sh"}, {"content", "printf %s \"$SELECTION\""}, {"selection", "s"}}, R"("s")"},
      {"run_code", {{"env", "ruby"}, {"content", "x"}}, "refused: Unsupported environment: ruby"},
      {"run_code",
       {{"env", "mine"},
        {"content", "printf mine"},
        {"customRuntimes", json::array({json{{"id", "mine"}, {"name", "M"}, {"executable", "sh"},
                                             {"args", {"-c", "{code}"}}}})}},
       R"("mine")"},
      {"run_code", {{"env", "sh"}}, "refused: invalid args `content` for command `run_code`: command run_code "
                                    "missing required key content"},
      {"run_code", {{"env", "sh"}, {"content", "x"}, {"customRuntimes", "no"}},
       "refused: invalid args `customRuntimes` for command `run_code`: invalid type: string, expected a sequence "
       "for `customRuntimes`"},
      // No preamble, but the placeholder is the shell's literal.
      {"run_shell", {{"content", "printf '%s|%s' {{clipboard}} \"$CLIPBOARD\""}, {"clipboard", "$(id)"}},
       R"("$(id)|")"},
      {"run_python", {{"content", "print({{clipboard}}, end='')"}, {"clipboard", "q\"'"}}, R"("q\"'")"},
      {"check_executable", {{"path", "no-such-program-xyz"}}, "refused: Executable not found: no-such-program-xyz"},
      {"test_custom_runtime",
       {{"runtime", json{{"id", "sh"}, {"name", "S"}, {"executable", "sh"}, {"args", {"-c", "{code}"}},
                         {"enabled", false}}}},
       R"("Hello")"},
      {"test_custom_runtime", {{"runtime", json{{"id", "sh"}, {"name", "S"}, {"executable", "sh"}}}},
       "refused: invalid args `runtime` for command `test_custom_runtime`: missing field `args`"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text(page(row.command, row.args)), row.expected) << row.command << " " << row.args.dump();
  }
  const auto presets = json::parse(page("get_preset_runtimes", json::object()).value());
  ASSERT_EQ(presets.size(), 8u);
  EXPECT_EQ(presets[0]["id"], "ruby");
  EXPECT_TRUE(presets[0]["wrapperTemplate"].is_null());
  EXPECT_FALSE(page("Run_Code", {{"env", "plain"}, {"content", "x"}}).has_value());
}

TEST_F(CodePluginTest, PlugInPagesMayNotRunCode) {
  ASSERT_TRUE(app_.create_window({.label = "plugin_content"}).has_value());
  const auto answer = page("run_code", {{"env", "sh"}, {"content", "echo ran"}},
                           {"plugin_content", "plugin_content", false, "tavrel-plugin://some-plugin/index.html"});
  ASSERT_FALSE(answer.has_value()) << *answer;
}

}  // namespace
}  // namespace tavrel_lib::commands
