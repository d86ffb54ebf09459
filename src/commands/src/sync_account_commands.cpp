#include "tavrel_lib/commands/sync_account_commands.h"

#include <utility>

#include "connection_check.h"
#include "store_state.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_sync/code_host_choice.h"
#include "tvl_sync/gist_lane.h"
#include "tvl_sync/sync_store.h"
#include "tvl_sync/webdav_sync.h"

namespace tavrel_lib::commands {

void bind_sync_account_commands(Dispatcher& d) { bind_sync_account_commands(d, tvl_sync::CodeHostOptions{}); }

void bind_sync_account_commands(Dispatcher& d, const tvl_sync::CodeHostOptions& options) {
  bind_sync_account_commands(d, options, [options](std::shared_ptr<tvl_sync::SyncLock> lock) {
    tvl_sync::GistSyncOptions gist;
    gist.hosts = options;
    return tvl_sync::Lanes{tvl_sync::make_gist_lane(std::move(lock), std::move(gist))};
  });
}

void bind_sync_account_commands(Dispatcher& d, const tvl_sync::CodeHostOptions& options, ConnectionLanes lanes) {
  // The account check neither backs up nor restores: the service needs
  // no folder of its own for it.
  const auto service = [](const SyncStoreState& store) { return tvl_sync::WebDavSync(*store, {}); };
  must(bind_blocking_command(
      d, "get_cloud_user", CommandKind::Async,
      [service, options](SyncStoreState store) { return service(store).get_cloud_user(options); }, kSyncStore));
  must(bind_blocking_command(
      d, "test_cloud_connection", CommandKind::Async,
      [lanes = std::move(lanes)](SyncStoreState store, std::shared_ptr<tvl_sync::SyncLock> lock) {
        return test_lane(lanes, std::move(lock), tvl_sync::SyncLane::Gist, *store);
      },
      kSyncStore, kConnectionLock));
}

}  // namespace tavrel_lib::commands
