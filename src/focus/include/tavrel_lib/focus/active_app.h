#pragma once

// Whether the application in front is one of the user's application
// patterns (the allow and block lists of snippets and groups). Safe from
// any thread; each list is judged against one look at the foreground.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavrel_lib/focus/foreground_window.h"

namespace desktop {
class Workspace;
}

namespace tavrel_lib::focus {

// The foreground window, logged at Debug; nothing when the workspace cannot
// say.
std::optional<ActiveWindow> get_active_app(desktop::Workspace& workspace);

// Whether `window` matches `pattern`, the first test that holds deciding:
// an empty pattern never matches; the executable's path contains the
// pattern or the pattern contains the path (exact bytes); the path's first
// ".app" folder contains the pattern or lies within it; the pattern equals
// the application's name, or the executable's file name, ignoring ASCII
// case only. Patterns are used as typed, nothing trimmed.
bool app_matches_pattern(const ActiveWindow& window, std::string_view pattern);

// Whether `window` matches at least one of `patterns`, tried in order;
// false for an empty list.
bool app_matches_any(const ActiveWindow& window, std::span<const std::string> patterns);

// Whether the foreground application matches at least one of `patterns`,
// tried in order; false when the workspace cannot say, and for an empty
// list. One foreground query per call.
bool active_app_matches(desktop::Workspace& workspace, std::span<const std::string> patterns);

}  // namespace tavrel_lib::focus
