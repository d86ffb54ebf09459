#pragma once

// The programs that show a window on the screen now, by name, as the
// capture settings offer them to pick from: each name once (letter case
// aside), trimmed, sorted by its lower-case form byte by byte, with
// minimised windows, nameless programs and the excluded system windows
// left out. On every monitor; reads no capture setting.

#include <string>
#include <vector>

#include "tavrel_lib/capture/window_query.h"

namespace tavrel_lib::capture {

// The query the list is made from: plain windows of at least 30 × 30.
WindowQueryOptions running_apps_query();

// The names; empty, with a warning in the log, when the windows cannot be
// queried. Blocks for the length of one window query.
std::vector<std::string> list_running_window_apps(const WindowLayer& windows);

}  // namespace tavrel_lib::capture
