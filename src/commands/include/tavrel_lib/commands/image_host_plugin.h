#pragma once

// The image-host page command, "plugin:image-host|upload_image": the file
// path and one host record from the page, answered with the upload's
// result or its error text. Runs on the blocking pool; only the
// application's own windows may call it, and never a plug-in's view.

#include <filesystem>

namespace shell {
class App;
}

namespace tavrel_lib::commands {

// `known_hosts`: where the SFTP servers' keys are kept.
void install_image_host_plugin(shell::App& app, std::filesystem::path known_hosts);

}  // namespace tavrel_lib::commands
