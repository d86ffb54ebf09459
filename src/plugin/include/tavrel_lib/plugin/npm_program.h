#pragma once

// The npm command-line program run in the npm plug-in folder: the check
// that it can run, install (or a development link), uninstall and publish.
// Every run has an argument vector with "--" before the package names, its
// PATH set to the code runner's extended path, standard input empty, both
// outputs captured, and is ended after `kNpmTimeLimit`. Package scripts
// never run ("--ignore-scripts"). Blocks the caller; safe from any thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::plugin::npm {

inline constexpr std::chrono::minutes kNpmTimeLimit{10};

// How npm is found: `find` gives the program for "npm" (the bare name when
// there is none) and `path` is the PATH npm is given.
struct NpmProgram {
  std::function<std::string(std::string_view)> find;
  std::string path;
  std::chrono::milliseconds time_limit = kNpmTimeLimit;

  // The code runner's search: `find_executable` and the extended path.
  static NpmProgram system();
};

// What one npm run gave: whether it exited with 0, and its outputs as
// UTF-8 (invalid sequences replaced).
struct NpmRun {
  bool success = false;
  std::string out;
  std::string err;
};

// Runs npm with `args` in `cwd`. The error when it cannot be started or
// outlives its time limit.
std::expected<NpmRun, std::string> run_npm(const NpmProgram& npm, const std::filesystem::path& cwd,
                                           const std::vector<std::string>& args);

// Nothing, or "NODE_NPM_REQUIRED" when npm is not found, cannot start or
// its "--version" fails.
std::expected<void, std::string> ensure_npm_available(const NpmProgram& npm);

// "install --save --ignore-scripts --registry=<registry> -- <package>@latest"
// or, for a development link, "link --ignore-scripts -- <package>"; the
// error "npm install failed: " with npm's standard error, a space and its
// standard output.
std::expected<void, std::string> run_npm_install(const NpmProgram& npm,
                                                 const std::filesystem::path& folder,
                                                 std::string_view package,
                                                 std::string_view registry, bool dev_link);

// "uninstall --ignore-scripts -- <package>"; the error "npm uninstall
// failed: " with npm's standard error.
std::expected<void, std::string> run_npm_uninstall(const NpmProgram& npm,
                                                   const std::filesystem::path& folder,
                                                   std::string_view package);

}  // namespace tavrel_lib::plugin::npm
