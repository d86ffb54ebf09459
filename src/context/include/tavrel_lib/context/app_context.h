#pragma once

// The application context the shell starts with: the product's identity,
// the main window, the content security policy of its pages, the access
// table (who may call which command), the folders the asset scheme serves,
// and the embedded front end. Fixed when the program is built; assembling
// it reads nothing from disk.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.h"
#include "shell/context.h"
#include "shell/window.h"

namespace tavrel_lib::context {

// The whole context. `path_variables` is left empty: the folders "$APPDATA"
// and the others stand for are known only at run time (see
// `path_variables`).
shell::Context build_app_context();

shell::AppIdentity app_identity();
shell::WindowConfig main_window();
// 32 × 32 pixels, 8-bit RGBA: the icon of windows without their own.
shell::RgbaImage default_window_icon();
// Eight directives separated by "; ", sent with every HTML page.
std::string content_security_policy();

// The update feed's address and the public key its packages are signed with
// (build settings; empty when this build takes no updates).
std::string_view update_endpoint();
std::string_view update_public_key();

// The configuration of the updater (feed addresses, public key, install
// mode) and of deep links (the "tavrel" scheme), each as JSON text.
std::map<std::string, std::string> plugin_configuration();

// The front end's development server as the context names it.
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:1440/";

// Where a development build loads its pages from, given the value of the
// environment variable TAVREL_DEV_SERVER: nothing when it is unset or
// empty, the configured server for "1", or the loopback URL it names
// ("http://127.0.0.1:5173/"). URLs of other hosts are refused (with a
// warning): pages from there would hold every power of the application's
// own. Release builds always answer nothing.
std::string development_url(const char* setting);

// The permission vocabulary of every plug-in, and the application's own
// commands under `shell::kAppCommandsPlugin`.
std::map<std::string, shell::Manifest> permission_manifests();
std::vector<shell::Capability> capabilities();

// What "$APPDATA", "$APPSUPPORT", "$HOME", "$TEMP", "$DESKTOP" and
// "$DOWNLOAD" stand for, from the application's data and temporary folders
// and the environment.
std::map<std::string, std::filesystem::path> path_variables(const std::filesystem::path& app_data_dir,
                                                            const std::filesystem::path& temp_dir);

}  // namespace tavrel_lib::context
