#pragma once

// The capture commands of the pages over the window layer:
// `list_running_window_apps`, the names of the programs that show a window
// on the screen (see `capture::list_running_window_apps`), never an error.

#include <functional>
#include <string>
#include <vector>

namespace tavrel_lib::commands {

class Dispatcher;

// What the commands read through: the window layer over the engine's
// workspace and the screens (see `window_layer_ports`), or a list of a
// test's own. Every port is required.
struct CaptureCommandPorts {
  std::function<std::vector<std::string>()> running_window_apps;
};

// Over the desktop the program started on: the expansion engine's
// workspace (none before the engine is set up: an empty list) and the
// screens of the display, opened at the first call.
CaptureCommandPorts window_layer_ports(Dispatcher& dispatcher);

// The window query waits on the display, so it runs on the runtime's
// blocking pool.
void bind_capture_commands(Dispatcher& dispatcher);
void bind_capture_commands(Dispatcher& dispatcher, CaptureCommandPorts ports);

}  // namespace tavrel_lib::commands
