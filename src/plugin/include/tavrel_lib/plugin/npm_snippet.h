#pragma once

// An installed npm package as a plug-in snippet, and its removal as a
// whole: the package, its snippet-map entry, its snippet. Blocks the
// caller (npm, the store); safe from any thread.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavrel_lib/plugin/npm_program.h"

namespace tvl_db {
class Library;
}

namespace tavrel_lib::plugin::npm {

// Makes a new plug-in snippet, in the "MCP Plugins" group, from the
// manifest of the installed package `package` ("plugin.json", else
// "plugin.meta.json" in node_modules/<package>): its one file is the
// manifest with `url` "npm:<package>", written with sorted keys; its
// description the manifest's `title` (else the name), its entry the
// manifest's `main` (else "index.html"). The map then ties the package to
// the new snippet (a second sync gives a second snippet). The new key, or
// the step's error text.
std::expected<std::string, std::string> sync_to_snippet(tvl_db::Library& db,
                                                        const std::filesystem::path& folder,
                                                        std::string_view package);

// Whether a removal may go on without npm.
enum class WithoutNpm { Refuse, RemoveFolder };

// Uninstalls `package`, then drops its map entry, then deletes the snippet
// the entry named. With `RemoveFolder` and no npm found, the package's
// folder is removed directly (and its dependency entry), with a warning,
// so that a snippet or group can be deleted on a machine without npm.
// The error text of the first failing step; npm failing leaves the map and
// the snippet as they were.
std::expected<void, std::string> uninstall_for_package(tvl_db::Library& db,
                                                       const std::filesystem::path& folder,
                                                       const NpmProgram& npm,
                                                       std::string_view package,
                                                       WithoutNpm without_npm);

}  // namespace tavrel_lib::plugin::npm
