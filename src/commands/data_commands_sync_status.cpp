// The status commands of the sync and back-up settings page that need no
// sync back end: whether the background tasks run, where the local sync
// folder is, and the data-change signal auto-sync debounces on.

#include <string>

#include "app_paths_core/paths.h"
#include "data_commands_support.h"
#include "tvl_db/unicode_text.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/setup.h"

namespace tavrel_lib::commands::data {

void bind_sync_status_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects) {
  // A single load: the task flips the flag with its own swaps, so an answer
  // may be one change late but never torn.
  must(bind_command(
      d, "get_auto_sync_status", CommandKind::Sync,
      [](std::shared_ptr<AutoSyncStatus> state) { return state->running.load(); },
      State<AutoSyncStatus>{"state"}));
  must(bind_command(
      d, "get_local_backup_status", CommandKind::Sync,
      [](std::shared_ptr<LocalBackupStatus> state) { return state->running.load(); },
      State<LocalBackupStatus>{"state"}));
  // Answers the folder without creating it.
  // A CommandResult is answered as it is, so the text is written as JSON here.
  must(bind_command(d, "get_local_dir", CommandKind::Sync, []() -> CommandResult {
    auto dir = app_paths_core::get_local_dir(app_paths_core::AppPathsConfig{});
    if (!dir) return refuse("Sync error: Cannot find data directory");
    return tvl_models::json::write_text(tvl_db::to_valid_utf8(dir->native()));
  }));
  must(bind_command(d, "notify_data_change", CommandKind::Sync,
                    [effects] { effects->notify_data_change(); }));
}

}  // namespace tavrel_lib::commands::data
