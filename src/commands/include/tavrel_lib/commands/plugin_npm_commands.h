#pragma once

// The commands of npm plug-ins: the packages of the npm plug-in folder,
// the registry and its documents, publishing, and the plug-in guide.
//
// - `plugin_npm_check_env`: null, or "NODE_NPM_REQUIRED".
// - `plugin_npm_install` {packageName, isDev} and `plugin_npm_update`
//   {packageName}: npm install (or link) from the configured registry alone,
//   else the public one and then its mirror; null or the error.
// - `plugin_npm_uninstall` {packageName, isDev}: the package, its map entry
//   and its snippet.
// - `plugin_npm_list`, `plugin_npm_base_dir`, `plugin_npm_sync_to_snippet`
//   {packageName}, `plugin_npm_get_snippet_key_by_package` {packageName}.
// - `plugin_npm_package_meta`, `plugin_npm_get_manifest` {packageName},
//   `plugin_npm_search` {keyword, size?}, `plugin_npm_downloads`
//   {packageName, period}.
// - `plugin_npm_get_registry`, `plugin_npm_set_registry` {registry}.
// - `plugin_npm_publish` {snippetKey, bumpType, packageNameOverride?}: the
//   new version; `plugin_npm_set_publish_token` {token},
//   `plugin_npm_get_publish_token`, `plugin_npm_clear_publish_token`.
// - `get_plugin_spec_doc` {lang}: the guide, Chinese for a `lang` whose
//   lower case begins "zh", else English.
//
// Everything that runs npm or asks a server runs on the blocking pool.

#include <memory>

namespace tavrel_lib::plugin::npm {
struct NpmPlugins;
}

namespace tavrel_lib::commands {

class Dispatcher;

// `npm`: the folder, npm and services the commands use; none for the
// system's.
void bind_plugin_npm_commands(Dispatcher& d,
                              std::shared_ptr<const plugin::npm::NpmPlugins> npm = nullptr);

}  // namespace tavrel_lib::commands
