#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "code_test_support.h"
#include "tavrel_lib/code/executor.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ex = tavrel_lib::code::executor;
using tavrel_lib::code::CodeError;
using tavrel_lib::code::test::stub_dir;
using tavrel_lib::code::test::write_file;

TEST(ExtendedPath, FixedEntriesHomeAndInheritedPath) {
  EXPECT_EQ(ex::build_extended_path("/Users/u", "/usr/bin:/bin"),
            "/usr/local/bin:/opt/homebrew/bin:/opt/local/bin:/usr/local/opt/node/bin:/opt/homebrew/opt/node/bin:"
            "/usr/local/opt/go/bin:/opt/homebrew/opt/go/bin:/usr/local/go/bin:/Users/u/.volta/bin:"
            "/Users/u/.rbenv/shims:/Users/u/.pyenv/shims:/Users/u/.cargo/bin:/Users/u/go/bin:"
            "/Users/u/.asdf/shims:/Users/u/.goenv/shims:/Users/u/n/bin:/usr/local/n/bin:/usr/bin:/bin");
  const std::string no_home = ex::build_extended_path("", "");
  EXPECT_NE(no_home.find(":/.volta/bin:"), std::string::npos);
  EXPECT_TRUE(no_home.ends_with(":/n/bin:/usr/local/n/bin"));
}

TEST(ExtendedPath, InstalledNodeVersionsFollowTheFixedEntries) {
  tvl_testing::TempDir home;
  fs::create_directories(home / ".nvm/versions/node/v20/bin");
  fs::create_directories(home / ".nvm/versions/node/v18");  // no bin: nothing added
  fs::create_directories(home / ".local/share/fnm/v22/bin");
  fs::create_directories(home / ".fnm/v16/bin");
  const std::string h = home.path().string();
  const std::string path = ex::build_extended_path(h, "/x");
  const std::string expected_tail = h + "/.goenv/shims:" + h + "/.nvm/versions/node/v20/bin:" + h +
                                    "/.local/share/fnm/v22/bin:" + h + "/.fnm/v16/bin:" + h +
                                    "/n/bin:/usr/local/n/bin:/x";
  EXPECT_TRUE(path.ends_with(expected_tail)) << path;
  EXPECT_EQ(path.find("v18"), std::string::npos);
}

TEST(ExtendedPath, PrefixSkipsEmptyFolders) {
  EXPECT_EQ(ex::get_extended_path_with_prefix({}), ex::extended_path());
  EXPECT_EQ(ex::get_extended_path_with_prefix({"", ""}), ex::extended_path());
  EXPECT_EQ(ex::get_extended_path_with_prefix({"/a", "", "/b"}), "/a:/b:" + ex::extended_path());
}

TEST(SearchExecutable, OnlyExecutableRegularFilesNeverTheWorkingDirectory) {
  tvl_testing::TempDir dir;
  fs::create_directories(dir / "a/tool");  // a folder of that name
  write_file(dir / "b/tool", "not executable", 0644);
  write_file(dir / "c/tool", "#!/bin/sh\n", 0755);
  fs::create_directories(dir / "d");
  fs::create_symlink(dir / "nowhere", dir / "d/tool");  // dangling
  const std::string d = dir.path().string();
  const std::string path = d + "/a::" + d + "/b:" + d + "/d:" + d + "/c";
  EXPECT_EQ(ex::search_executable("tool", path, "/nonexistent"), d + "/c/tool");
  EXPECT_EQ(ex::search_executable("tool", d + "/a:" + d + "/b", "/nonexistent"), std::nullopt);
  EXPECT_EQ(ex::search_executable("/no/such/thing", path, ""), "/no/such/thing");
  EXPECT_EQ(ex::search_executable("", path, ""), std::nullopt);

  // A program in the working directory is not found by its bare name.
  const fs::path old = fs::current_path();
  fs::current_path(dir / "c");
  EXPECT_EQ(ex::search_executable("tool", "", "/nonexistent"), std::nullopt);
  EXPECT_EQ(ex::find_executable("tool"), "tool");
  EXPECT_EQ(ex::check_executable("tool").error().display(), "Executable not found: tool");
  fs::current_path(old);
}

TEST(FindExecutable, AMissIsNotRememberedAFindIs) {
  const std::string name = "tavrel-late-tool-" + std::to_string(::getpid());
  EXPECT_EQ(ex::find_executable(name), name);
  const fs::path file = stub_dir() / name;
  write_file(file, "#!/bin/sh\necho late\n", 0755);
  EXPECT_EQ(ex::find_executable(name), file.string());
  fs::remove(file);
  EXPECT_EQ(ex::find_executable(name), file.string());
  EXPECT_EQ(ex::find_executable("/abs/name"), "/abs/name");
}

TEST(CheckExecutable, AnswersTheProgramOrNotFound) {
  EXPECT_EQ(ex::check_executable("sh").value(), ex::find_executable("sh"));
  EXPECT_EQ(ex::check_executable("/bin/sh").value(), "/bin/sh");
  EXPECT_EQ(ex::check_executable("/tmp").error().display(), "Executable not found: /tmp");
  EXPECT_EQ(ex::check_executable("no-such-program-xyz").error().display(),
            "Executable not found: no-such-program-xyz");
  EXPECT_EQ(ex::which("sh", ex::extended_path()), ex::search_executable("sh", ex::extended_path(), ""));
  EXPECT_EQ(ex::which("no-such-program-xyz", ex::extended_path()), std::nullopt);
}

TEST(RunShell, OutputIsCleanedOfItsLastLineEndsOnly) {
  const struct {
    const char* program;
    const char* expected;
  } rows[] = {
      {"printf 'a\\n'", "a"},
      {"printf 'a\\r\\n'", "a"},
      {"printf 'a\\n\\r\\n'", "a\n"},
      {"printf '\\n\\n\\n'", ""},
      {"printf '\\n  a  \\n'", "\n  a  "},
      {"echo out; echo err >&2", "out"},
      {"printf 'bad \\377 byte'", "bad \xEF\xBF\xBD byte"},
      {"cat; echo end", "end"},  // standard input is empty
      {"echo \"$PATH\"", ex::extended_path().c_str()},
  };
  for (const auto& row : rows) {
    const auto result = ex::run_shell(row.program);
    ASSERT_TRUE(result) << row.program << ": " << result.error().display();
    EXPECT_EQ(*result, row.expected) << row.program;
  }
}

TEST(RunShell, FailureCarriesStandardErrorWhole) {
  EXPECT_EQ(ex::run_shell("echo out; echo oops >&2; exit 3").error().display(), "Execution error: oops\n");
  EXPECT_EQ(ex::run_shell("echo out; exit 1").error().display(), "Execution error: ");
  EXPECT_EQ(ex::run_shell("kill -9 $$").error().kind(), CodeError::Kind::Execution);
}

TEST(RunLimits, AnEndlessProgramIsKilledWithItsGroup) {
  tvl_testing::TempDir dir;
  const fs::path pid_file = dir / "pid";
  const auto started = std::chrono::steady_clock::now();
  const auto result = ex::run_shell("sleep 300 & echo $! > '" + pid_file.string() + "'; while :; do :; done",
                                    {.timeout = std::chrono::milliseconds(500)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Execution timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::ifstream in(pid_file);
  pid_t background = 0;
  in >> background;
  ASSERT_GT(background, 0);
  // The background sleep of the group is gone too (reaped by init soon).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
    std::string pid, comm, state;
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST(RunLimits, OutputBeyondTheBoundIsDropped) {
  const auto result = ex::run_shell("head -c 104857600 /dev/zero | tr '\\0' a");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->size(), std::size_t{16} << 20);
  EXPECT_EQ(ex::run_shell("printf 'abcdef'", {.max_output = 4}).value(), "abcd");
}

TEST(Runners, ArgumentVectorsOfEachInterpreter) {
  // The stubs print each argument in brackets.
  EXPECT_EQ(ex::run_powershell("Write-Output 'a b'").value(), "[-NoProfile][-Command][Write-Output 'a b']");
  EXPECT_EQ(ex::run_applescript("  say 1  \r\n\n \t \nsay \"2\"").value(), "[-e][  say 1  ][-e][say \"2\"]");
  EXPECT_EQ(ex::run_applescript(" \n").value(), "[]");  // no arguments at all
  EXPECT_EQ(ex::applescript_arguments("a\n\nb\r\n"), (std::vector<std::string>{"-e", "a", "-e", "b"}));
  EXPECT_EQ(ex::run_python("print('py', end='')").value(), "py");
  EXPECT_EQ(ex::run_javascript("process.stdout.write('js')").value(), "js");
  EXPECT_EQ(ex::run_javascript("process.exit(2)").error().display(),
            "Execution error: node (" + ex::find_executable("node") + ") error: ");
  EXPECT_EQ(ex::run_python("import sys; sys.exit('boom')").error().display(), "Execution error: boom\n");
}

// Machines with only "python" (no "python3") still run Python: the runner
// starts "python" when "python3" cannot be started, and only then.
TEST(RunPython, FallsBackToPythonOnlyWhenPython3CannotStart) {
  struct Program {
    const char* name;
    const char* script;
    mode_t mode = 0755;
  };
  const struct {
    const char* name;
    std::vector<Program> programs;
    std::string expected;  // the output, or the error's display
  } cases[] = {
      {"python only", {{"python", "#!/bin/sh\nprintf python; printf '[%s]' \"$@\"\n"}}, "python[-c][print(1)]"},
      {"both", {{"python3", "#!/bin/sh\nprintf 'python3'\n"}, {"python", "#!/bin/sh\nprintf 'python'\n"}},
       "python3"},
      {"python3 fails", {{"python3", "#!/bin/sh\necho broken >&2\nexit 1\n"}, {"python", "#!/bin/sh\necho ok\n"}},
       "Execution error: broken\n"},
      {"python3 not executable", {{"python3", "#!/bin/sh\necho 3\n", 0644}, {"python", "#!/bin/sh\necho 2\n"}}, "2"},
      {"neither", {}, "IO error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvl_testing::TempDir dir;
    for (const auto& program : c.programs) write_file(dir / program.name, program.script, program.mode);
    // Only this folder holds programs: what the machine has installed stays
    // out of sight.
    const ex::ProgramLookup lookup{.find = [&](std::string_view name) {
                                     const fs::path candidate = dir / std::string(name);
                                     return ::access(candidate.c_str(), X_OK) == 0 ? candidate.string()
                                                                                   : std::string(name);
                                   },
                                   .path = dir.path().string()};
    const auto result = ex::run_python("print(1)", {}, lookup);
    EXPECT_EQ(result ? *result : result.error().display(), c.expected);
  }
}

tavrel_lib::code::models::CustomRuntime runtime(std::string executable, std::vector<std::string> args, std::string mode,
                                    std::optional<std::string> extension = std::nullopt) {
  return {"x", "X", std::move(executable), std::move(args), std::move(extension), std::move(mode),
          std::nullopt, false};
}

TEST(RunCustom, InlineModeFillsCodeIntoArguments) {
  EXPECT_EQ(ex::run_custom(runtime("sh", {"-c", "printf '[%s]' \"$@\"", "sh", "{code}", "<{code}|{code}>", "{file}"},
                                   "inline"),
                           "a 'b'\n\"c\"")
                .value(),
            "[a 'b'\n\"c\"][<a 'b'\n\"c\"|a 'b'\n\"c\">][{file}]");
  // A failure carries standard error, or standard output when that is empty.
  EXPECT_EQ(ex::run_custom(runtime("sh", {"-c", "{code}"}, "inline"), "echo o; echo e >&2; exit 1").error().display(),
            "Execution error: e\n");
  EXPECT_EQ(ex::run_custom(runtime("sh", {"-c", "{code}"}, "inline"), "echo o; exit 1").error().display(),
            "Execution error: o\n");
  EXPECT_EQ(ex::run_custom(runtime("sh", {"-c", "{code}"}, "Inline"), "echo o").error().display(),
            "Unsupported environment: Unknown execute mode: Inline");
  EXPECT_EQ(ex::run_custom(runtime("no-such-program-xyz", {}, "inline"), "").error().display(),
            "IO error: No such file or directory (os error 2)");
}

TEST(RunCustom, FileModeWritesAPrivateFileAndAlwaysRemovesIt) {
  const struct {
    std::optional<std::string> extension;
    const char* suffix;
  } rows[] = {{".py", ".py"}, {std::nullopt, ".txt"}, {"...", ".txt"}, {"a.b", ".ab"},
              {"abcdefghijklmnopqrst", ".abcdefghijklmnop"}};
  for (const auto& row : rows) {
    const auto result = ex::run_custom(
        runtime("sh", {"-c", "stat -c %a \"$0\"; cat \"$0\"; echo \"$1\"; echo \"$0\"", "{file}", "{code}"}, "file",
                row.extension),
        "body\n");
    ASSERT_TRUE(result) << result.error().display();
    const auto lines = *result;
    const auto last = lines.substr(lines.rfind('\n') + 1);
    EXPECT_TRUE(lines.starts_with("600\nbody\n{code}\n")) << lines;
    const fs::path file = last;
    EXPECT_TRUE(file.filename().string().starts_with("tavrel_")) << last;
    EXPECT_TRUE(last.ends_with(row.suffix)) << last;
    EXPECT_EQ(file.filename().string().size(), std::string("tavrel_").size() + 36 + std::string(row.suffix).size());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  const auto failed = ex::run_custom(runtime("sh", {"-c", "echo \"$0\" >&2; exit 4", "{file}"}, "file"), "x");
  ASSERT_FALSE(failed);
  std::string path = failed.error().text();
  path.pop_back();
  EXPECT_FALSE(fs::exists(path));
}

TEST(RunCustom, PresetProgramsWithoutADebianPackageGetTheirArguments) {
  // Stubs for go, Rscript, rust-script and swift print their arguments.
  auto presets = tavrel_lib::code::models::preset_runtimes();
  const auto find = [&](std::string_view id) {
    for (auto& p : presets) {
      if (p.id == id) return p;
    }
    return presets.front();
  };
  EXPECT_EQ(ex::run_custom(find("r"), "cat(1)").value(), "[-e][cat(1)]");
  const std::string go = ex::test_custom_runtime(find("go")).value();
  EXPECT_TRUE(go.starts_with("[run][") && go.ends_with(".go]")) << go;
  const std::string swift = ex::test_custom_runtime(find("swift")).value();
  EXPECT_TRUE(swift.ends_with(".swift]")) << swift;
  EXPECT_TRUE(ex::test_custom_runtime(find("rust")).value().ends_with(".rs]"));
}

}  // namespace
