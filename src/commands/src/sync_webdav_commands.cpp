#include "tavrel_lib/commands/sync_webdav_commands.h"

#include "orvane_utils/log.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tavrel_lib/sync/webdav_runs.h"
#include "tvl_db/database.h"
#include "tvl_models/sync_log.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kWebDavTarget = "tavrel_lib::commands::sync";
constexpr State<tvl_db::Database> kWebDavDb{"db"};
constexpr State<tvl_sync::SyncLock> kWebDavLock{"lock"};

using Lock = std::shared_ptr<tvl_sync::SyncLock>;

// A command that takes nothing from the page: its "[Command]" line, then
// `run` over the runs of this call.
template <typename Run>
void bind_run(Dispatcher& d, std::string_view name, const tvl_sync::WebDavSyncOptions& options, Run run) {
  must(bind_blocking_command(
      d, name, CommandKind::Async,
      [name, options, run](shell::App* app, DbState db, Lock lock) {
        orvane_utils::log::info(kWebDavTarget, "[Command] {}", name);
        return run(sync::WebDavRuns(*app, *lock, options), db);
      },
      AppHandle{}, kWebDavDb, kWebDavLock));
}

}  // namespace

void bind_sync_webdav_commands(Dispatcher& d, const tvl_sync::WebDavSyncOptions& options) {
  using Db = DbState;
  using sync::WebDavRuns;
  bind_run(d, "start_sync", options, [](const WebDavRuns& runs, const Db& db) { return runs.start_sync(db); });
  bind_run(d, "upload_backup", options, [](const WebDavRuns& runs, const Db& db) { return runs.upload(db); });
  bind_run(d, "download_backup", options, [](const WebDavRuns& runs, const Db& db) { return runs.download(db); });
  bind_run(d, "delete_remote_backup", options,
           [](const WebDavRuns& runs, const Db& db) { return runs.delete_remote_backup(db); });
  bind_run(d, "get_remote_metadata", options,
           [](const WebDavRuns& runs, const Db& db) { return runs.remote_metadata(db); });
  bind_run(d, "test_webdav_connection", options,
           [](const WebDavRuns& runs, const Db& db) { return runs.test_connection(db); });
  // The choice is read before anything runs: a value written otherwise
  // opens no bracket.
  must(bind_blocking_command(
      d, "resolve_webdav_conflict", CommandKind::Async,
      [options](shell::App* app, DbState db, Lock lock, tvl_models::ConflictResolution resolution) {
        orvane_utils::log::info(kWebDavTarget, "[Command] resolve_webdav_conflict: {}", sync::debug_text(resolution));
        return WebDavRuns(*app, *lock, options).resolve_conflict(db, resolution);
      },
      AppHandle{}, kWebDavDb, kWebDavLock, Arg<tvl_models::ConflictResolution>{"resolution"}));
}

}  // namespace tavrel_lib::commands
