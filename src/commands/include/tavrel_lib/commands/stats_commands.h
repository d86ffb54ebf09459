#pragma once

// The statistics view's two commands: `get_usage_stats` answers the report
// derived from the stored usage record, `reset_usage_stats` removes the
// record. A reset goes through the application's statistics worker when
// one runs, so it never lands inside a recording.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_stats_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
