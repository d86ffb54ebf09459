#pragma once

// The shell's own plug-in commands that pages reach through the bridge:
// events, windows, application identity, autostart, notifications, the
// opener, deep links, global shortcuts and the log.

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace shell {

class App;
class MenuChanges;

void install_builtin_plugins(App& app);

// Files within the call's scope, text work on paths, links of the shell,
// HTTP requests.
void install_fs(App& app);
void install_path(App& app);
void install_path_resolve(App& app);
// Files kept open between calls, and closing what pages hold by number.
void install_fs_handles(App& app);
// Images held by number; the web views and their developer tools.
void install_image(App& app);
void install_webview(App& app);
// Menus pages build and show over their window or in their trays; the
// trays hear of every change to a menu through `changes`.
void install_menu(App& app, std::shared_ptr<MenuChanges> changes);
void install_tray(App& app, std::shared_ptr<MenuChanges> changes);
void install_shell_plugin(App& app);
void install_http(App& app);

// Opens `uri` in the desktop's program for it.
std::expected<std::string, std::string> open_with_default_program(const std::string& uri);

namespace detail {
// `values` as a JSON array of strings.
std::string json_string_list(const std::vector<std::string>& values);
}  // namespace detail

}  // namespace shell
