#include "tavrel_lib/sync/program_lanes.h"

#include <utility>

#include "shell/app.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_sync/webdav_lane.h"

namespace tavrel_lib::sync {

tvl_sync::GistSyncOptions gist_options(shell::App& app) {
  tvl_sync::GistSyncOptions gist;
  gist.hosts.runtime = &app.runtime();
  if (auto hook = app.state<tvl_sync::PluginHook>()) gist.plugin_hook = *hook;
  return gist;
}

tvl_sync::Lanes program_lanes(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock,
                              tvl_sync::WebDavSyncOptions webdav, tvl_sync::GistTags gist_tags) {
  std::vector<std::shared_ptr<const tvl_sync::Lane>> lanes = {
      tvl_sync::make_gist_lane(lock, gist_options(app), gist_tags),
      tvl_sync::make_webdav_lane(lock, std::move(webdav), tvl_sync::WebDavHistory::Kept)};
  if (auto rounds = app.state<CloudRounds>()) lanes.push_back(make_cloud_lane(*rounds));
  return tvl_sync::Lanes(std::move(lanes));
}

}  // namespace tavrel_lib::sync
