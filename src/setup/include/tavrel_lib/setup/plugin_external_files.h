#pragma once

// The sync core's question about plug-in snippets: whether a plug-in keeps
// its real files outside the database (an npm package, a development
// folder), so that only its manifest belongs in a gist. The program's
// sync-core service installs the answer in the sync core's hook.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrel_lib::setup {

// True for an npm or development-folder plug-in (see
// `plugin::classify_plugin_url`); false for an inline one. Never fails,
// keeps no state, logs nothing; safe from any thread.
bool plugin_uses_external_files(const std::optional<std::string>& url,
                                const std::vector<std::filesystem::path>& roots);

}  // namespace tavrel_lib::setup
