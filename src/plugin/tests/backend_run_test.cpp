// The back-end section of a manifest, the working folder a back end runs
// in, and one-shot runs of real python3 and node back ends.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "backend_fixtures.h"
#include "tavrel_lib/plugin/backend_config.h"
#include "tavrel_lib/plugin/backend_dir.h"
#include "tavrel_lib/plugin/backend_run.h"
#include "tvl_db/settings.h"
#include "tvl_models/config.h"
#include "tvl_testing/scoped_env.h"

namespace tavrel_lib::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(BackendKey, RefusesWhatCouldNameAnotherFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "snippet_key must not be empty"},
      {"", "snippet_key must not be empty"},
      {"my..key", "snippet_key must not contain path segments"},
      {"a/b", "snippet_key must not contain path segments"},
      {"a\\b", "snippet_key must not contain path segments"},
  };
  for (const auto& [key, error] : cases) {
    const auto checked = plugin_backend::validate_snippet_key(key);
    ASSERT_FALSE(checked) << key;
    EXPECT_EQ(checked.error(), error);
  }
  EXPECT_TRUE(plugin_backend::validate_snippet_key(" snippet_id_1 "));
}

class BackendConfigTest : public BackendStore {};

TEST_F(BackendConfigTest, ReportsTheFirstFaultOfTheSection) {
  struct Case {
    std::string manifest;
    std::string error;
  };
  const Case cases[] = {
      {"", "invalid manifest JSON: "},
      {"[1]", "backend config is required"},
      {R"({"title": "x"})", "backend config is required"},
      {R"({"backend": null})", "backend must be an object"},
      {R"({"backend": "main.py"})", "backend must be an object"},
      {R"({"backend": {"runtime": "/usr/bin/python3"}})",
       "backend.runtime must be a simple executable name (e.g. node, python3), not a path"},
      {R"({"backend": {"runtime": "a\\b", "entry": "x.py"}})",
       "backend.runtime must be a simple executable name (e.g. node, python3), not a path"},
      {R"({"backend": {"entry": 3}})", "backend.entry is required"},
      {R"({"backend": {"entry": "main..py"}})", "backend.entry must not contain '..'"},
      {R"({"backend": {"entry": "m.py", "cwd": "sub/../.."}})", "backend.cwd must not contain '..'"},
      {R"({"backend": {"entry": "m.py", "mode": "HTTP"}})", "backend.mode must be \"stdio\" or \"http\""},
      {R"({"backend": {"entry": "m.py", "mode": " http"}})", "backend.mode must be \"stdio\" or \"http\""},
  };
  for (const auto& c : cases) {
    const auto parsed = backend::parse_backend_config(*db_, snippet({{"plugin.json", c.manifest}}));
    ASSERT_FALSE(parsed) << c.manifest;
    EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.manifest << " → " << parsed.error();
  }
  const auto none = backend::parse_backend_config(*db_, snippet({{"index.html", "<p>"}}));
  EXPECT_EQ(none.error(), "plugin manifest not found");
  EXPECT_EQ(backend::parse_backend_config(*db_, "snippet_id_none").error(), "snippet not found");
}

TEST_F(BackendConfigTest, FillsWhatTheSectionLeavesOut) {
  const auto plain = backend::parse_backend_config(
      *db_, snippet({{"Plugin.json", R"({"backend": {"entry": "no"}})"},
                     {"plugin.meta.json", R"({"backend": {"entry": "i.js", "runtime": 7, "cwd": 1, "mode": true,
                                              "args": [1, "a", false, "b", null]}})"},
                     {"plugin.json", R"({"backend": {"entry": "later.js"}})"}}));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, (backend::BackendConfig{"node", "i.js", {"a", "b"}, ".", "stdio"}));
}

TEST_F(BackendConfigTest, RunsOnlyKnownInterpretersInsideTheFolder) {
  tvl_models::Config settings;
  settings.custom_runtimes.push_back({.id = "deno", .name = "Deno", .executable = "deno", .args = {}, .enabled = true});
  settings.custom_runtimes.push_back({.id = "ruby", .name = "Ruby", .executable = "ruby", .args = {}, .enabled = false});
  for (const std::string runtime : {"node", "python3", "deno"}) {
    EXPECT_TRUE(backend::backend_program({.runtime = runtime, .entry = "m"}, settings)) << runtime;
  }
  for (const std::string runtime : {"curl", "bash", "ruby", ""}) {
    EXPECT_FALSE(backend::backend_program({.runtime = runtime, .entry = "m"}, settings)) << runtime;
  }
  // The settings' folders come first for the program itself.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "node") << "#!/bin/sh\n";
  fs::permissions(bin / "node", fs::perms::owner_all);
  settings.plugin_backend_path_prefix = {bin.string()};
  EXPECT_EQ(*backend::backend_program({.runtime = "node", .entry = "m"}, settings), (bin / "node").string());

  const fs::path folder = "/run/plug/k";
  EXPECT_EQ(*backend::backend_working_dir(folder, {.entry = "m.py", .cwd = "."}), folder);
  EXPECT_EQ(*backend::backend_working_dir(folder, {.entry = "m.py", .cwd = "src"}), folder / "src");
  EXPECT_EQ(backend::backend_working_dir(folder, {.entry = "m.py", .cwd = "/tmp"}).error(),
            "backend.cwd must stay inside plugin directory");
  EXPECT_EQ(backend::backend_working_dir(folder, {.entry = "/usr/lib/evil.py", .cwd = "."}).error(),
            "backend.entry must stay inside plugin directory");
}

class BackendRunTest : public BackendStore {
 protected:
  std::expected<json, std::string> run(const std::string& key, std::optional<std::string> method,
                                       std::optional<json> payload = std::nullopt) {
    return backend::run_backend(*db_, places_, key, method, payload);
  }
};

TEST_F(BackendRunTest, TheFirstLineOfOutputIsTheAnswer) {
  const auto key = python_plugin();
  const std::pair<const char*, json> cases[] = {
      {"nothing", nullptr},
      {"number", 42},
      {"word", "hello"},
      {"crlf", {{"a", 1}}},
      {"log", "starting up"},
  };
  for (const auto& [method, answer] : cases) {
    const auto got = run(key, method);
    ASSERT_TRUE(got) << method << ": " << got.error();
    EXPECT_EQ(*got, answer) << method;
  }
  // Members in name order, also inside the payload; "run" and null when
  // the caller names none.
  EXPECT_EQ(run(key, "echo", json::parse(R"({"z": 1, "a": {"y": 2, "b": 3}})"))->dump(),
            R"({"method":"echo","payload":{"a":{"b":3,"y":2},"z":1}})");
  const auto node_key = backend_plugin({{"entry", "main.js"}}, "main.js", kNodeBackend);
  EXPECT_EQ(*run(node_key, std::nullopt), json::parse(R"({"method":"run","payload":null})"));
}

TEST_F(BackendRunTest, FailuresSayWhatWentWrong) {
  const auto key = python_plugin();
  EXPECT_EQ(run(key, "fail").error(), "backend error (python3): boom\n");
  const auto node_key = backend_plugin({{"entry", "main.js"}}, "main.js", kNodeBackend);
  EXPECT_EQ(run(node_key, "fail").error(), "backend error (node): node says no\n");
  const auto absolute = backend_plugin({{"runtime", "python3"}, {"entry", "main.py"}, {"cwd", "/tmp"}}, "main.py",
                                       kPythonBackend);
  EXPECT_EQ(run(absolute, "echo").error(), "backend.cwd must stay inside plugin directory");
  const auto missing = backend_plugin({{"runtime", "python3"}, {"entry", "main.py"}, {"cwd", "nowhere"}}, "main.py",
                                      kPythonBackend);
  EXPECT_EQ(run(missing, "echo").error(), "failed to spawn python3: No such file or directory");
  const auto any_program = backend_plugin({{"runtime", "curl"}, {"entry", "x"}}, "x", "");
  EXPECT_TRUE(run(any_program, "echo").error().starts_with("backend.runtime must be node, python3"));
}

TEST_F(BackendRunTest, LargeOutputAndAnEarlyExitEndPromptly) {
  const auto key = python_plugin();
  const auto big = run(key, "big");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->get<std::string>().size(), 200000u);

  const auto quitter = backend_plugin({{"runtime", "python3"}, {"entry", "quit.py"}}, "quit.py", "import os\nos._exit(0)\n");
  const auto started = std::chrono::steady_clock::now();
  const auto failed = run(quitter, "echo", std::string(4 << 20, 'x'));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to write to backend stdin: Broken pipe");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(BackendRunTest, TenSecondsAfterTheRequestTheBackEndIsEnded) {
  const auto key = python_plugin();
  auto eleven = std::async(std::launch::async, [&] { return run(key, "sleep", 11); });
  // The ten seconds count from the request, the interpreter's start in
  // them: on a busy machine that start alone can take a second.
  auto eight = std::async(std::launch::async, [&] { return run(key, "sleep", 8); });
  EXPECT_EQ(eleven.get().error(), "backend process timed out");
  const auto finished = eight.get();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, "slept");
}

TEST_F(BackendRunTest, TheWorkingFolderHoldsTheStoredFilesAndFollowsNoLink) {
  tvl_testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
  fs::create_directories(dir_ / "runtime");
  const auto base = backend::backend_base_dir();
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(fs::status(*base).permissions() & fs::perms::all, fs::perms::owner_all);

  // A one-pixel PNG, stored as the import stores pictures.
  const std::string png_base64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  const auto key = backend_plugin({{"runtime", "python3"}, {"entry", "main.py"}}, "main.py", kPythonBackend,
                                  {{"img/dot.png", png_base64}, {"data/notes.txt", "kept"}});
  const fs::path folder = work_ / key;
  // What a back end could leave for the next run: links to files outside.
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "precious";
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(folder);
  fs::create_symlink(outside, folder / "main.py");
  fs::create_symlink(dir_ / "elsewhere", folder / "data");

  const auto got = run(key, "bytes", "img/dot.png");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->get<std::string>().starts_with("89504e470d0a1a0a"));  // the PNG signature
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
  EXPECT_FALSE(fs::is_symlink(folder / "main.py"));
  EXPECT_FALSE(fs::is_symlink(folder / "data"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace tavrel_lib::plugin
