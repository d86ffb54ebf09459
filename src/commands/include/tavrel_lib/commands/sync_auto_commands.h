#pragma once

// The auto-sync's command: its restart after the user changed its
// settings, which reaches the task its service registered at start-up.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_sync_auto_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
