#include "tavrel_lib/plugin/plugin_permissions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <set>
#include <utility>

#include "orvane_utils/log.h"
#include "shell/access.h"
#include "shell/app.h"
#include "tavrel_lib/plugin/plugin_url.h"

namespace tavrel_lib::plugin {
namespace {

constexpr std::string_view kPermissionsTarget = "tavrel_lib::plugin::permissions";

}  // namespace

bool is_grantable_permission(std::string_view identifier) {
  for (const std::string_view allowed : kGrantablePermissions) {
    if (identifier == allowed) return true;
  }
  return false;
}

struct PluginPermissionGrants::Granted {
  std::mutex mutex;
  // Per plug-in: what one plug-in asked for is no grant to another's pages.
  std::set<std::pair<std::string, std::string>, std::less<>> identifiers;
  // Identifiers refused as not grantable, each logged the first time.
  std::set<std::string, std::less<>> refused;
};

PluginPermissionGrants::PluginPermissionGrants() : granted_(std::make_shared<Granted>()) {}

std::vector<std::string> PluginPermissionGrants::grant(shell::App& app, const tvl_db::Library& db,
                                                       std::string_view snippet_key) {
  const auto asked = get_plugin_permissions_from_manifest(db, snippet_key);
  if (asked.empty()) return {};
  std::vector<std::string> fresh;
  std::vector<std::string> refused;
  {
    std::lock_guard lock(granted_->mutex);
    for (const auto& identifier : asked) {
      if (!is_grantable_permission(identifier)) {
        if (granted_->refused.insert(identifier).second) refused.push_back(identifier);
        continue;
      }
      if (granted_->identifiers.emplace(snippet_key, identifier).second) fresh.push_back(identifier);
    }
  }
  for (const auto& identifier : refused) {
    orvane_utils::log::warn(kPermissionsTarget, "[Plugin] permission {} is not granted to plug-in pages", identifier);
  }
  if (fresh.empty()) return {};
  shell::Capability capability{.identifier = "plugin-window-permissions",
                               .windows = {"plugin_content_only", "plugin_content", "search"},
                               // Only this plug-in's pages: the application's own pages
                               // and other plug-ins' in these windows get nothing it asks for.
                               .local = false,
                               .remote_urls = {"tavrel-plugin://p/" + percent_encode(snippet_key) + "/*"}};
  for (const auto& identifier : fresh) capability.permissions.push_back({.identifier = identifier});
  if (auto added = app.add_capability(capability); !added) {
    orvane_utils::log::warn(kPermissionsTarget, "[Plugin] add_capability failed for permissions {}: {}", fresh,
                            added.error().text());
    return {};
  }
  return fresh;
}

}  // namespace tavrel_lib::plugin
