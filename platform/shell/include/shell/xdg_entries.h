#pragma once

// Desktop entries through which the desktop starts the program: at login
// (autostart) and for links of the program's URL scheme (deep links).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/error.h"

namespace shell {

// "$XDG_CONFIG_HOME", else "~/.config"; "$XDG_DATA_HOME", else "~/.local/share".
std::filesystem::path xdg_config_home();
std::filesystem::path xdg_data_home();

// `argv` as the Exec key of a desktop entry writes it: each argument quoted
// when it needs to be, "%" doubled.
std::string desktop_exec_line(const std::vector<std::string>& argv);

// The login item: "<config home>/autostart/<app_id>.desktop", which starts
// `argv` when the user logs in.
class Autostart {
 public:
  Autostart(std::string app_id, std::string name, std::vector<std::string> argv);

  // Writes the entry (replacing it atomically); errors name the file.
  std::expected<void, ShellError> enable() const;
  // Removes the entry; removing a missing entry succeeds.
  std::expected<void, ShellError> disable() const;
  // True when the entry exists and is not marked hidden or disabled.
  bool is_enabled() const;
  std::filesystem::path entry_path() const;

 private:
  std::string app_id_;
  std::string name_;
  std::vector<std::string> argv_;
};

// The program's one login item: named by the application's identifier
// ("com.tavrel.pro"), else its package name, and starting this executable.
Autostart program_login_item(const AppIdentity& identity);

// Makes the program the handler of "<scheme>:" links: writes
// "<data home>/applications/<app_id>-url-handler.desktop" (starting `argv`
// with the link) and names it the default handler of the scheme in
// "<config home>/mimeapps.list", keeping every other line of that file.
// Does nothing when both already say so.
std::expected<void, ShellError> register_url_scheme(const std::string& scheme,
                                                    const std::string& app_id,
                                                    const std::string& name,
                                                    const std::vector<std::string>& argv);

}  // namespace shell
