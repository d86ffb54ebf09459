#pragma once

// The shell permissions a plug-in's manifest asks for (`pluginSetting`'s
// `permissions`), and their grant to the plug-in pages of the windows that
// show plug-ins. Safe from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::plugin {

// The identifiers listed, in order and repeats kept: each string, trimmed
// of white space, that is not empty, holds a ":" and is under 256 bytes.
// Empty without a manifest or a list.
std::vector<std::string> get_plugin_permissions_from_manifest(const tvl_db::Database& db,
                                                              std::string_view snippet_key);

// What has been granted in the life of one application. A grant only grows:
// identifiers once tried are never tried again, nor taken back.
class PluginPermissionGrants {
 public:
  PluginPermissionGrants();

  // Grants the identifiers the plug-in `snippet_key` asks for that no
  // earlier call did for it, through one capability
  // "plugin-window-permissions" added to `app`: to that plug-in's own pages
  // on the plug-in scheme ("tavrel-plugin://p/<key>/…") in the windows
  // "plugin_content_only", "plugin_content" and "search"; another plug-in's
  // pages get none of it. An identifier the shell does not know makes it
  // refuse the whole capability: that is logged as a warning and the
  // identifiers count as tried. Two overlapping calls never add the same
  // identifier for one plug-in.
  void grant(shell::App& app, const tvl_db::Database& db, std::string_view snippet_key);

 private:
  struct Granted;
  std::shared_ptr<Granted> granted_;
};

}  // namespace tavrel_lib::plugin
