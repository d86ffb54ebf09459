#pragma once

// The shell permissions a plug-in's manifest asks for (`pluginSetting`'s
// `permissions`), and their grant to the plug-in pages of the windows that
// show plug-ins. Safe from any thread.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}
namespace tvl_db {
class Library;
}

namespace tavrel_lib::plugin {

// The identifiers listed, in order and repeats kept: each string, trimmed
// of white space, that is not empty, holds a ":" and is under 256 bytes.
// Empty without a manifest or a list.
std::vector<std::string> get_plugin_permissions_from_manifest(const tvl_db::Library& db,
                                                              std::string_view snippet_key);

// What a plug-in's page may be granted: moving, sizing, focusing, closing
// and keeping on top the window it is shown in, and the bridge's clipboard
// write and toast. Nothing that runs programs, reads or writes files, makes
// HTTP requests or calls the application's other commands.
inline constexpr std::array<std::string_view, 7> kGrantablePermissions{
    "core:window:allow-set-size",   "core:window:allow-set-position",
    "core:window:allow-set-focus",  "core:window:allow-close",
    "core:window:allow-set-always-on-top", "commands:allow-plugin-write-clipboard",
    "commands:allow-plugin-show-toast"};
bool is_grantable_permission(std::string_view identifier);

// What has been granted in the life of one application. A grant only grows:
// identifiers once tried are never tried again, nor taken back.
class PluginPermissionGrants {
 public:
  PluginPermissionGrants();

  // Grants the grantable identifiers the plug-in `snippet_key` asks for
  // that no earlier call did for it (any other is refused, logged as a
  // warning the first time it is asked for), through one capability
  // "plugin-window-permissions" added to `app`: to that plug-in's own pages
  // on the plug-in scheme ("tavrel-plugin://p/<key>/…") in the windows
  // "plugin_content_only", "plugin_content" and "search"; another plug-in's
  // pages get none of it. An identifier the shell does not know makes it
  // refuse the whole capability: that is logged as a warning and the
  // identifiers count as tried. Two overlapping calls never add the same
  // identifier for one plug-in.
  //
  // Answers what the call granted: the identifiers of the one capability it
  // added, in the manifest's order; empty when it added none (nothing new
  // to grant, or the shell refused it).
  std::vector<std::string> grant(shell::App& app, const tvl_db::Library& db, std::string_view snippet_key);

 private:
  struct Granted;
  std::shared_ptr<Granted> granted_;
};

}  // namespace tavrel_lib::plugin
