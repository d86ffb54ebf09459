#include "tavrel_lib/plugin/plugin_permissions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <set>

#include "orvane_utils/log.h"
#include "shell/access.h"
#include "shell/app.h"

namespace tavrel_lib::plugin {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::plugin::permissions";

}  // namespace

struct PluginPermissionGrants::Granted {
  std::mutex mutex;
  std::set<std::string, std::less<>> identifiers;
};

PluginPermissionGrants::PluginPermissionGrants() : granted_(std::make_shared<Granted>()) {}

void PluginPermissionGrants::grant(shell::App& app, const tvl_db::Database& db, std::string_view snippet_key) {
  const auto asked = get_plugin_permissions_from_manifest(db, snippet_key);
  if (asked.empty()) return;
  std::vector<std::string> fresh;
  {
    std::lock_guard lock(granted_->mutex);
    for (const auto& identifier : asked) {
      if (granted_->identifiers.insert(identifier).second) fresh.push_back(identifier);
    }
  }
  if (fresh.empty()) return;
  shell::Capability capability{.identifier = "plugin-window-permissions",
                               .windows = {"plugin_content_only", "plugin_content", "search"},
                               // Only the plug-in's pages: the application's own pages in
                               // these windows need nothing a plug-in asks for.
                               .local = false,
                               .remote_urls = {"tavrel-plugin://*"}};
  for (const auto& identifier : fresh) capability.permissions.push_back({.identifier = identifier});
  if (auto added = app.add_capability(capability); !added) {
    orvane_utils::log::warn(kTarget, "[Plugin] add_capability failed for permissions {}: {}", fresh,
                            added.error().text());
  }
}

}  // namespace tavrel_lib::plugin
