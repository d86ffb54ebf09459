#include "tavrel_lib/commands/local_backup_commands.h"

#include "orvane_utils/log.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/sync/local_backup.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kBackupTarget = "tavrel_lib::commands::sync";

}  // namespace

void bind_local_backup_commands(Dispatcher& d) {
  using sync::local_backup::LocalBackup;
  constexpr State<LocalBackup> kBackup{"backup"};
  // Both wait: the restart for the old loop (up to two seconds), the
  // back-up for its file, so they run on the blocking pool.
  must(bind_blocking_command(
      d, "restart_local_backup", CommandKind::Async,
      [](std::shared_ptr<LocalBackup> backup) {
        orvane_utils::log::info(kBackupTarget, "[Command] restart_local_backup");
        backup->restart();
      },
      kBackup));
  must(bind_blocking_command(
      d, "run_local_backup_now", CommandKind::Async,
      [](std::shared_ptr<LocalBackup> backup) {
        orvane_utils::log::info(kBackupTarget, "[Command] run_local_backup_now");
        return backup->run_now();
      },
      kBackup));
}

}  // namespace tavrel_lib::commands
