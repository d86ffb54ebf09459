#pragma once

// The command `restore_last_foreground_window`: gives the keyboard back to
// the application the user worked in before one of the program's panels
// took it.

#include <functional>

namespace shell {
class App;
}

namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::commands {

class Dispatcher;

// Where the record of the application to give the focus back to is; null
// when there is none yet (the engine is not running).
using FocusLookup = std::function<focus::WindowFocus*(shell::App& app)>;

// Binds `restore_last_foreground_window`: re-activates the recorded
// application on the main thread (waiting for that at most 500 ms) and
// answers null, also when nothing is recorded or it has ended (both only
// logged). Without `lookup`, the expansion engine's record.
void bind_focus_commands(Dispatcher& dispatcher, FocusLookup lookup = {});

}  // namespace tavrel_lib::commands
