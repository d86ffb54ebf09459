#pragma once

// The scrolling capture's reach into the running program: the overlay's
// monitor and session, the monitor registry's region captures, the
// pages' events, the focus record, the editor windows and the input
// injector, each looked up when used.

#include <memory>

#include "tavrel_lib/capture/scroll_capture.h"

namespace shell {
class App;
}

namespace tavrel_lib::capture {

scroll::ScrollPorts program_scroll_ports(shell::App& app);

}  // namespace tavrel_lib::capture
