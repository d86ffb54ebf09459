#pragma once

// The screen-capture commands bound so far:
// - `get_cursor_position_for_capture` answers the pointer as [x, y] with its
//   origin at the bottom-left corner of the main display (y growing
//   upwards), or null when there is no pointer or no monitor registry
//   (before start-up installed it);
// - `list_running_window_apps`, the names of the programs that show a
//   window on the screen (see `capture::list_running_window_apps`), never
//   an error;
// - `get_windows`, the windows the capture overlay offers on its monitor
//   (see `capture::basic::WindowList`), an empty list while the capture
//   settings turn window detection off.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavrel_lib/capture/window_list.h"

namespace tavrel_lib::commands {

class Dispatcher;

// What the commands read through: the window layer over the engine's
// workspace and the program's monitor registry (see `window_layer_ports`),
// or a list of a test's own. Every port is required.
struct CaptureCommandPorts {
  std::function<std::vector<std::string>()> running_window_apps;
  std::shared_ptr<capture::basic::WindowList> window_list;
};

// Over the desktop the program started on: the expansion engine's
// workspace and the monitors of the registry start-up installed (none
// before the engine and the registry are set up: an empty list, and no
// monitor for the window list), and the capture session's monitor.
CaptureCommandPorts window_layer_ports(Dispatcher& dispatcher);

// The window query waits on the display, so it runs on the runtime's
// blocking pool.
void bind_capture_commands(Dispatcher& dispatcher);
void bind_capture_commands(Dispatcher& dispatcher, CaptureCommandPorts ports);

}  // namespace tavrel_lib::commands
