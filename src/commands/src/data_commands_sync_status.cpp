// The status commands of the sync and back-up settings page that need no
// sync back end: whether the background tasks run, where the local sync
// folder is and showing it, and the data-change signal auto-sync debounces
// on.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "data_commands_support.h"
#include "tvl_db/unicode_text.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/shared_state.h"

extern char** environ;

namespace tavrel_lib::commands::data {
namespace {

constexpr std::string_view kNoDataDir = "Sync error: Cannot find data directory";
// The desktop's opener shows a folder in the user's file manager.
constexpr const char* kOpener = "xdg-open";

// Runs the opener on `path` and waits for it, keeping what it wrote to its
// standard error for the answer.
Answer<void> run_opener(const std::filesystem::path& path) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(fmt::format("Failed to execute open: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = kOpener;
  std::string target = path.string();
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, kOpener, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(err_pipe[0]);
    return std::unexpected(fmt::format("Failed to execute open: {}", std::strerror(spawned)));
  }
  // The opener may leave a file manager running that inherited the pipe,
  // so its end is not awaited: once the opener has exited, what it wrote is
  // in the pipe already.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string stderr_text;
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
      if (n > 0) {
        stderr_text.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  ::close(err_pipe[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected("open command failed: " + tvl_db::to_valid_utf8(std::move(stderr_text)));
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
  must(bind_command(d, "get_local_dir", CommandKind::Sync, []() -> CommandResult {
    auto dir = app_paths_core::get_local_dir(app_paths_core::AppPathsConfig{});
    if (!dir) return refuse(kNoDataDir);
    return tvl_models::json::write_text(tvl_db::to_valid_utf8(dir->native()));
  }));
  // Waits for the desktop's opener to start the file manager.
  must(bind_blocking_command(d, "open_local_dir", CommandKind::Sync, [] { return open_local_dir(); }));
  must(bind_command(d, "notify_data_change", CommandKind::Sync,
                    [effects] { effects->notify_data_change(); }));
}

}  // namespace tavrel_lib::commands::data
