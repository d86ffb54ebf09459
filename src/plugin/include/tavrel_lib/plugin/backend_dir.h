#pragma once

// The folder on disk a plug-in's back end runs in: one folder per plug-in,
// `<key>` inside "plugin-backend" of the program's per-user private
// temporary folder, filled afresh before each run with the plug-in's
// current files. Nothing there is followed through a symbolic link: the
// back end itself writes into its folder, and a link it left in place of
// a file or folder is replaced, never written through. Safe from any
// thread; two preparations of one plug-in at once write the same files.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavrel_lib/plugin/backend_parts.h"
#include "tavrel_lib/plugin/plugin_source.h"

namespace tavrel_lib::plugin::backend {

// "plugin-backend" in the private temporary folder, made (mode 0700) when
// missing; one that is not a real folder of this user is refused.
std::expected<std::filesystem::path, std::string> backend_base_dir();

// Lays out the working folder of snippet `snippet_key` (a key that passed
// `validate_snippet_key`) under `base` and gives its path: for an npm or
// linked plug-in a copy of its folder (`copy_plugin_to_temp`), else the
// snippet's stored files by their names, pictures written as the bytes
// they stand for. Files already there and not replaced stay. Fails with
// the store's text, "snippet not found", "create temp dir failed: …",
// "create temp subdir failed: …", "write file <name> failed: …".
std::expected<std::filesystem::path, std::string> prepare_backend_dir(
    BackendParts store, std::string_view snippet_key, const std::filesystem::path& base,
    const std::expected<std::filesystem::path, std::string>& npm_folder);

// Copies an npm package (found through the npm folder's snippet map) or a
// linked folder into `base`/`snippet_key`: regular files and folders, down
// to 16 levels, symbolic links skipped. Fails with "Plugin not found in npm
// map", "copy npm plugin failed: …", "copy devlink plugin failed: …" or
// "copy_plugin_to_temp called with Inline".
std::expected<std::filesystem::path, std::string> copy_plugin_to_temp(
    std::string_view snippet_key, const PluginSource& source, const std::filesystem::path& base,
    const std::expected<std::filesystem::path, std::string>& npm_folder);

struct BackendConfig;

// The bytes of the file the back end of `snippet_key` would run (its
// `entry` in its `cwd`), read from where the plug-in's files come from
// (the store, the linked folder or the npm package) without laying out the
// working folder; empty when there is no such file. Fails with the store's
// text or "snippet not found".
std::expected<std::string, std::string> read_backend_entry(
    BackendParts store, std::string_view snippet_key, const BackendConfig& config,
    const std::expected<std::filesystem::path, std::string>& npm_folder);

}  // namespace tavrel_lib::plugin::backend
