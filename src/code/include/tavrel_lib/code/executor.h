#pragma once

// Finding programs and running them as child processes. A child gets an
// argument vector (no shell in between), standard input from /dev/null, the
// extended search path as PATH and a process group of its own. A run ends
// when the child exits, when it outlives the time limit, or when this
// process dies; whichever it is, every process the run started ends with it,
// also those that left the child's process group or session (background
// jobs, daemons, `setsid`, `nohup`). Each run blocks its caller until all of
// them have ended.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/code/error.h"
#include "tavrel_lib/code/models.h"

namespace tavrel_lib::code::executor {

// Bounds of one run: a program that does not end in time is killed with
// every process it started (CodeError Timeout); output beyond the size is
// read and dropped.
struct RunLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::size_t max_output = std::size_t{16} << 20;
};

// The search path given to children: fixed tool folders, version-manager
// folders under `home`, the bin folders of installed nvm and fnm versions,
// ~/n/bin and /usr/local/n/bin, then `path` when not empty.
std::string build_extended_path(std::string_view home, std::string_view path);
// `build_extended_path` of this process's HOME and PATH, built once.
const std::string& extended_path();
// The non-empty folders joined with ":" in front of the extended path.
std::string get_extended_path_with_prefix(const std::vector<std::string>& folders);

// The first executable regular file named `name` in the folders of
// `search_path`, then in the fixed fallback folders (under `home`); nothing
// when there is none. A name starting with "/" is taken as it stands; a
// bare name is never looked up in the working directory.
std::optional<std::string> search_executable(std::string_view name, std::string_view search_path,
                                             std::string_view home);
// `search_executable` along the extended path and this process's HOME: the
// full path, or the name unchanged when nothing was found. Found paths are
// remembered for the life of the process; a miss is looked up afresh next
// time, so a program installed later is found.
std::string find_executable(std::string_view name);
// The system's `which` for `name` with PATH set to `search_path`.
std::optional<std::string> which(std::string_view name, std::string_view search_path);
// The path the name resolves to for the front end, or
// ExecutableNotFound(name): only an executable regular file counts.
std::expected<std::string, CodeError> check_executable(std::string_view path);

// How a runner finds its interpreter: `find` gives the program to start
// for a name (the name itself when it knows none), and `path` is the PATH
// the child gets, along which a name left bare is searched.
struct ProgramLookup {
  std::function<std::string(std::string_view)> find;
  std::string path;
};
// `find_executable` and the extended path.
ProgramLookup system_lookup();

// The interpreters. Each takes a finished program text; the result is the
// standard output without its trailing line feeds and then carriage returns,
// or Execution(standard error) when the program fails, Io when it cannot
// start, Timeout when it runs past the limit.
std::expected<std::string, CodeError> run_python(std::string_view program, const RunLimits& limits = {});
// Python 3 as "python3"; when that cannot be started, "python" instead.
std::expected<std::string, CodeError> run_python(std::string_view program, const RunLimits& limits,
                                                 const ProgramLookup& lookup);
std::expected<std::string, CodeError> run_javascript(std::string_view program, const RunLimits& limits = {});
std::expected<std::string, CodeError> run_powershell(std::string_view program, const RunLimits& limits = {});
std::expected<std::string, CodeError> run_applescript(std::string_view program, const RunLimits& limits = {});
std::expected<std::string, CodeError> run_shell(std::string_view program, const RunLimits& limits = {});

// The osascript arguments of a program: "-e" and each non-blank line.
std::vector<std::string> applescript_arguments(std::string_view program);

// Runs `code` through the runtime: inline (the code in place of "{code}" in
// the arguments) or file (the code in a fresh "tavrel_<uuid>.<ext>" in the
// application's private temporary folder, its path in place of "{file}",
// removed after the run). A failed run carries its standard error, or its
// standard output when that is empty.
std::expected<std::string, CodeError> run_custom(const models::CustomRuntime& runtime, std::string_view code,
                                                 const RunLimits& limits = {});
// Runs the runtime's sample program for its id, whether enabled or not.
std::expected<std::string, CodeError> test_custom_runtime(const models::CustomRuntime& runtime,
                                                          const RunLimits& limits = {});

}  // namespace tavrel_lib::code::executor
