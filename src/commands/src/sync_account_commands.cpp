#include "tavrel_lib/commands/sync_account_commands.h"

#include "store_state.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_sync/code_host_choice.h"
#include "tvl_sync/sync_store.h"
#include "tvl_sync/webdav_sync.h"

namespace tavrel_lib::commands {

void bind_sync_account_commands(Dispatcher& d) { bind_sync_account_commands(d, tvl_sync::CodeHostOptions{}); }

void bind_sync_account_commands(Dispatcher& d, const tvl_sync::CodeHostOptions& options) {
  // The account check neither backs up nor restores: the service needs
  // no folder of its own for it.
  const auto service = [](const SyncStoreState& store) { return tvl_sync::WebDavSync(*store, {}); };
  must(bind_blocking_command(
      d, "get_cloud_user", CommandKind::Async,
      [service, options](SyncStoreState store) { return service(store).get_cloud_user(options); }, kSyncStore));
  must(bind_blocking_command(
      d, "test_cloud_connection", CommandKind::Async,
      [service, options](SyncStoreState store) -> tvl_sync::SyncResult<bool> {
        auto user = service(store).get_cloud_user(options);
        if (user) return true;
        if (user.error().kind == tvl_sync::SyncError::Kind::AuthenticationFailed) return false;
        return std::unexpected(std::move(user.error()));
      },
      kSyncStore));
}

}  // namespace tavrel_lib::commands
