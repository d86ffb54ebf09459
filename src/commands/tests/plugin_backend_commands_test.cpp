// The back-end commands over a headless shell, a real store and real
// python3 back ends: which back end a page reaches, the user's consent
// through the shell's dialog, and the list and stop commands.

#include "tavrel_lib/commands/plugin_backend_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "backend_fixtures.h"
#include "shell/app.h"
#include "shell/headless_dialogs.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/plugin/backend_server_registry.h"
#include "tvl_testing/scoped_env.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

// A back end that answers who it is and what it was asked.
std::string named_backend(const std::string& name) {
  return "import json, sys\nrequest = json.loads(sys.stdin.read())\nprint(json.dumps({\"who\": \"" + name +
         "\", \"method\": request[\"method\"]}))\n";
}

class PluginBackendCommands : public plugin::BackendStore {
 protected:
  PluginBackendCommands() {
    env_.set("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
    std::filesystem::create_directories(dir_ / "runtime");
    app_.manage(db_);
    app_.manage(registry_);
    bind_plugin_backend_commands(dispatcher_);
  }

  CommandResult call(const std::string& command, const json& args, const std::string& page = {}) {
    return dispatcher_.invoke_and_wait({.command = command,
                                        .payload = args.dump(),
                                        .window = "plugin_content_only",
                                        .webviews = {"plugin_content_only"},
                                        .page_url = page});
  }
  std::string plugin(const std::string& name) {
    return backend_plugin({{"runtime", "python3"}, {"entry", "main.py"}}, "main.py", named_backend(name));
  }
  shell::HeadlessDialogs& dialogs() { return dynamic_cast<shell::HeadlessDialogs&>(app_.dialogs()); }

  tvl_testing::ScopedEnv env_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<plugin::BackendServerRegistry> registry_ = std::make_shared<plugin::BackendServerRegistry>();
  Dispatcher dispatcher_{app_};
};

TEST_F(PluginBackendCommands, APageReachesOnlyItsOwnPluginsBackEnd) {
  const auto mine = plugin("mine");
  const auto other = plugin("other");
  dialogs().answer_next_confirm(true);
  dialogs().answer_next_confirm(true);
  const std::string my_page = "tavrel-plugin://p/" + mine + "/index.html?payload=x";
  // Naming the other plug-in's key changes nothing.
  const auto answer = call("plugin_call_backend", {{"snippetKey", other}, {"method", "hi"}}, my_page);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer), json({{"who", "mine"}, {"method", "hi"}}));
  // The application's own pages name the plug-in.
  const auto named = call("run_plugin_backend", {{"snippetKey", other}});
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(json::parse(*named), json({{"who", "other"}, {"method", "run"}}));
  // As the bridge sends it: no key at all.
  const auto bridged = call("plugin_call_backend", {{"method", "again"}, {"payload", nullptr}}, my_page);
  ASSERT_TRUE(bridged) << bridged.error();
  EXPECT_EQ(json::parse(*bridged), json({{"who", "mine"}, {"method", "again"}}));
  EXPECT_EQ(dialogs().confirms_asked().size(), 2u);
  EXPECT_EQ(call("plugin_call_backend", {{"method", "x"}}).error(), "snippet_key must not be empty");
}

TEST_F(PluginBackendCommands, ARefusedBackEndIsNotRun) {
  const auto key = plugin("mine");
  dialogs().answer_next_confirm(false);
  const auto refused = call("run_plugin_backend", {{"snippetKey", key}, {"method", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "plug-in back end not allowed");
  ASSERT_EQ(dialogs().confirms_asked().size(), 1u);
  EXPECT_NE(dialogs().confirms_asked()[0].find("python3 main.py"), std::string::npos);

  for (const char* bad : {"", "   ", "a/b", "x..y"}) {
    EXPECT_EQ(call("run_plugin_backend", {{"snippetKey", bad}}).error().empty(), false) << bad;
    EXPECT_EQ(*call("plugin_stop_backend", {{"snippetKey", bad}}), "null") << bad;
  }
  EXPECT_EQ(*call("plugin_list_running_backends", json::object()), "[]");
}

TEST_F(PluginBackendCommands, AnImportAnswersTheNewPluginsKey) {
  const auto folder = dir_ / "plug";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "plugin.json") << R"({"title": "From disk"})";
  std::ofstream(folder / "index.html") << "<p>";
  for (const char* command : {"import_plugin_from_directory", "import_plugin_from_directory_as_devlink"}) {
    const auto answer = call(command, {{"path", folder.string()}});
    ASSERT_TRUE(answer) << command << ": " << answer.error();
    const auto key = json::parse(*answer);
    ASSERT_TRUE(key.is_string()) << command << ": " << *answer;
    EXPECT_EQ((*db_->get_snippet(key.get<std::string>()))->description, "From disk") << command;
  }
  EXPECT_EQ(call("import_plugin_from_directory", {{"path", (dir_ / "none").string()}}).error(),
            "Invalid path: No such file or directory");
}

}  // namespace
}  // namespace tavrel_lib::commands
