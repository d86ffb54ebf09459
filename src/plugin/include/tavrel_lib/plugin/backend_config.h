#pragma once

// What a plug-in's manifest says of its back end (the "backend" object):
// which program runs which file, with which arguments, in which folder and
// in which mode, and the rules that keep that program and file to what the
// user installed. Read afresh from the store on every call, so an edited
// manifest counts at the next one. Pure functions of their arguments and
// the store; safe from any thread.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tvl_db {
class Library;
}
namespace tvl_models {
struct Config;
}

namespace tavrel_lib::plugin::plugin_backend {

// A snippet key names a folder on disk: empty (after trimming) fails with
// "snippet_key must not be empty", one holding "..", "/" or "\" with
// "snippet_key must not contain path segments". The key is not trimmed.
std::expected<void, std::string> validate_snippet_key(std::string_view key);

}  // namespace tavrel_lib::plugin::plugin_backend

namespace tavrel_lib::plugin::backend {

struct BackendConfig {
  std::string runtime = "node";  // a bare program name
  std::string entry;             // run as the first argument
  std::vector<std::string> args;
  std::string cwd = ".";          // relative to the working folder
  std::string mode = "stdio";     // "stdio" or "http"

  bool operator==(const BackendConfig&) const = default;
};

// The "backend" object of the manifest of snippet `snippet_key`: the
// manifest is the first of its files named "plugin.json" or
// "plugin.meta.json". Fails with the store's text, "snippet not found",
// "plugin manifest not found", "invalid manifest JSON: <reason>",
// "backend config is required", "backend must be an object", then the
// first broken rule of `runtime` (no "/" or "\"), `entry` (a string without
// ".."), `cwd` (without "..") and `mode` ("stdio" or "http"), in that order.
std::expected<BackendConfig, std::string> parse_backend_config(const tvl_db::Library& library,
                                                               std::string_view snippet_key);

// The program that runs `config`: an interpreter the code runner knows
// (`kInterpreters`), or the program of an enabled custom runtime of the
// settings named by its id or its program's name, found in the settings'
// `pluginBackendPathPrefix` folders first, then along the extended path (a
// name left bare when not found there). Anything else is
// refused: a manifest could otherwise start any program on the machine.
inline constexpr std::string_view kInterpreters[] = {"node", "python3", "python", "pwsh", "sh"};
std::expected<std::string, std::string> backend_program(const BackendConfig& config, const tvl_models::Config& settings);

// Where the back end runs, inside `folder` (the plug-in's working folder):
// `folder` itself for a `cwd` of ".", else `folder` joined with `cwd`, which
// must stay inside it ("backend.cwd must stay inside plugin directory"), and
// the entry, relative to that, must too ("backend.entry must stay inside
// plugin directory"). Compared by path components, links not resolved
// (the folder's contents are ours, written without following links).
std::expected<std::filesystem::path, std::string> backend_working_dir(const std::filesystem::path& folder,
                                                                      const BackendConfig& config);

}  // namespace tavrel_lib::plugin::backend
