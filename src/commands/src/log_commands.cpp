#include "tavrel_lib/commands/log_commands.h"

#include "tavrel_lib/logs/log_folder.h"
#include "tavrel_lib/commands/bind.h"

namespace tavrel_lib::commands {

void bind_log_commands(Dispatcher& d) {
  must(bind_command(
      d, "export_logs_command", CommandKind::Sync,
      [](shell::App*) -> TextAnswer {
        auto written = logs::export_logs(logs::log_dir());
        if (!written) return std::unexpected(Refusal{written.error()});
        return written->string();
      },
      AppHandle{}));
  must(bind_command(
      d, "write_frontend_error_command", CommandKind::Sync,
      [](std::string error) { return logs::write_frontend_error(logs::log_dir(), error); },
      Arg<std::string>{"error"}));
}

}  // namespace tavrel_lib::commands
