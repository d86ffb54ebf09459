#pragma once

// The shell's own plug-in commands that pages reach through the bridge:
// events, windows, application identity, autostart, notifications, the
// opener, deep links, global shortcuts and the log.

#include <string>
#include <vector>

namespace shell {

class App;

void install_builtin_plugins(App& app);

namespace detail {
// `values` as a JSON array of strings.
std::string json_string_list(const std::vector<std::string>& values);
}  // namespace detail

}  // namespace shell
