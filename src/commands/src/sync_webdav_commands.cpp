#include "tavrel_lib/commands/sync_webdav_commands.h"

#include <utility>

#include "connection_check.h"
#include "orvane_utils/log.h"
#include "store_state.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/sync/webdav_runs.h"
#include "tvl_models/sync_log.h"
#include "tvl_sync/error.h"
#include "tvl_sync/sync_store.h"
#include "tvl_sync/webdav_lane.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kWebDavTarget = "tavrel_lib::commands::sync";
constexpr State<tvl_sync::SyncLock> kWebDavLock{"lock"};

using Lock = std::shared_ptr<tvl_sync::SyncLock>;

// A command that takes nothing from the page: its "[Command]" line, then
// `run` over the runs of this call.
template <typename Run>
void bind_run(Dispatcher& d, std::string_view name, const tvl_sync::WebDavSyncOptions& options, Run run) {
  must(bind_blocking_command(
      d, name, CommandKind::Async,
      [name, options, run](shell::App* app, SyncStoreState store, Lock lock) {
        orvane_utils::log::info(kWebDavTarget, "[Command] {}", name);
        return run(sync::WebDavRuns(*app, *lock, options), *store);
      },
      AppHandle{}, kSyncStore, kWebDavLock));
}

}  // namespace

void bind_sync_webdav_commands(Dispatcher& d, const tvl_sync::WebDavSyncOptions& options) {
  bind_sync_webdav_commands(d, options, [options](Lock lock) {
    return tvl_sync::Lanes{tvl_sync::make_webdav_lane(std::move(lock), options)};
  });
}

void bind_sync_webdav_commands(Dispatcher& d, const tvl_sync::WebDavSyncOptions& options, ConnectionLanes lanes) {
  using sync::Store;
  using sync::WebDavRuns;
  bind_run(d, "start_sync", options, [](const WebDavRuns& runs, const Store& s) { return runs.start_sync(s); });
  bind_run(d, "upload_backup", options, [](const WebDavRuns& runs, const Store& s) { return runs.upload(s); });
  bind_run(d, "download_backup", options, [](const WebDavRuns& runs, const Store& s) { return runs.download(s); });
  bind_run(d, "delete_remote_backup", options,
           [](const WebDavRuns& runs, const Store& s) { return runs.delete_remote_backup(s); });
  bind_run(d, "get_remote_metadata", options,
           [](const WebDavRuns& runs, const Store& s) { return runs.remote_metadata(s); });
  // The lane answers false for a server that refuses the user name and
  // password; the settings page has always been shown that refusal's error.
  must(bind_blocking_command(
      d, "test_webdav_connection", CommandKind::Async,
      [lanes = std::move(lanes)](SyncStoreState store, Lock lock) -> std::expected<bool, std::string> {
        orvane_utils::log::info(kWebDavTarget, "[Command] test_webdav_connection");
        auto reached = test_lane(lanes, std::move(lock), tvl_sync::SyncLane::WebDav, *store);
        if (reached && !*reached) {
          return std::unexpected(tvl_sync::SyncError::of(tvl_sync::SyncError::Kind::AuthenticationFailed).text());
        }
        return reached;
      },
      kSyncStore, kWebDavLock));
  // The choice is read before anything runs: a value written otherwise
  // opens no bracket.
  must(bind_blocking_command(
      d, "resolve_webdav_conflict", CommandKind::Async,
      [options](shell::App* app, SyncStoreState store, Lock lock, tvl_models::ConflictResolution resolution) {
        orvane_utils::log::info(kWebDavTarget, "[Command] resolve_webdav_conflict: {}", sync::debug_text(resolution));
        return WebDavRuns(*app, *lock, options).resolve_conflict(*store, resolution);
      },
      AppHandle{}, kSyncStore, kWebDavLock, Arg<tvl_models::ConflictResolution>{"resolution"}));
}

}  // namespace tavrel_lib::commands
