#pragma once

// The screen-capture commands bound so far: `get_cursor_position_for_capture`
// answers the pointer as [x, y] with its origin at the bottom-left corner of
// the main display (y growing upwards), or null when there is no pointer or
// no monitor registry (before start-up installed it).

namespace tavrel_lib::commands {

class Dispatcher;

void bind_capture_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
