#pragma once

// The log folder's two commands: `export_logs_command` packs the log files
// into a ZIP archive in the same folder and answers its path,
// `write_frontend_error_command` appends an error a page reported to
// "panic.log" there. The work is the log folder's (tavrel_lib/logs/log_folder.h).

namespace tavrel_lib::commands {

class Dispatcher;

void bind_log_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
