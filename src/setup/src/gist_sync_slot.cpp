#include "tavrel_lib/setup/gist_sync_slot.h"

#include "shell/app.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::setup {

std::expected<tvl_models::CloudSyncReport, std::string> run_gist_sync(
    shell::App& app, tray::Db db, tray::SyncDirection direction) {
  const auto lock = app.state<tvl_sync::SyncLock>();
  if (!lock)
    return std::unexpected(std::string("Sync error: the sync lock was not made at start-up"));
  tvl_sync::GistSyncOptions options;
  options.hosts.runtime = &app.runtime();
  if (auto hook = app.state<tvl_sync::PluginHook>()) options.plugin_hook = *hook;
  const tvl_sync::GistSync engine(std::move(db), std::move(options));
  tvl_sync::SyncResult<tvl_models::CloudSyncReport> report;
  switch (direction) {
    case tray::SyncDirection::Push:
      report = engine.push_to_cloud(**lock);
      break;
    case tray::SyncDirection::Pull:
      report = engine.pull_from_cloud(**lock);
      break;
    case tray::SyncDirection::Full:
      report = engine.cloud_full_sync(**lock);
      break;
  }
  if (!report) return std::unexpected(report.error().text());
  return std::move(*report);
}

}  // namespace tavrel_lib::setup
