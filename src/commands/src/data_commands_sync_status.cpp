// The status commands of the sync and back-up settings page that need no
// sync back end: whether the background tasks run, where the local sync
// folder is and showing it, and the data-change signal auto-sync debounces
// on.

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "shell/opener.h"
#include "data_commands_support.h"
#include "tvl_db/unicode_text.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/shared_state.h"

namespace tavrel_lib::commands::data {
namespace {

constexpr std::string_view kNoDataDir = "Sync error: Cannot find data directory";

// Runs the desktop's opener on `path` and waits for it; what it wrote to
// its standard error is kept for the answer.
Answer<void> run_opener(const std::filesystem::path& path) {
  auto opened = shell::open_with_default_application(path);
  if (!opened) return std::unexpected(tvl_db::to_valid_utf8(std::move(opened.error())));
  return {};
}

// Shows the local sync folder, creating it first when it is missing.
Answer<void> open_local_dir() {
  auto dir = app_paths_core::get_local_dir(app_paths_core::AppPathsConfig{});
  if (!dir) return refuse(kNoDataDir);
  orvane_utils::log::info(kTarget, "[open_local_dir] dir: {}", dir->string());
  std::error_code ec;
  if (!std::filesystem::exists(*dir, ec)) {
    orvane_utils::log::info(kTarget, "[open_local_dir] Creating directory: {}", dir->string());
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected("Failed to create dir: " + ec.message());
  }
  if (orvane_utils::log::enabled(orvane_utils::log::Level::Info, kTarget)) {
    orvane_utils::log::info(kTarget, "[open_local_dir] Directory exists: {}",
                            std::filesystem::exists(*dir, ec));
  }
  return run_opener(*dir);
}

}  // namespace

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
  must(bind_command(d, "get_local_dir", CommandKind::Sync, []() -> TextAnswer {
    auto dir = app_paths_core::get_local_dir(app_paths_core::AppPathsConfig{});
    if (!dir) return std::unexpected(Refusal{std::string(kNoDataDir)});
    return tvl_db::to_valid_utf8(dir->native());
  }));
  // Waits for the desktop's opener to start the file manager.
  must(bind_blocking_command(d, "open_local_dir", CommandKind::Sync, [] { return open_local_dir(); }));
  must(bind_command(d, "notify_data_change", CommandKind::Sync,
                    [effects] { effects->notify_data_change(); }));
}

}  // namespace tavrel_lib::commands::data
