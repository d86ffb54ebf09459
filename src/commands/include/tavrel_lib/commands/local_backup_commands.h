#pragma once

// The local back-up's commands: its restart after the user changed its
// settings, and one back-up on demand. Both reach the back-up its service
// registered at start-up.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_local_backup_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
