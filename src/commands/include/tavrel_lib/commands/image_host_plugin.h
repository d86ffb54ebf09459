#pragma once

// The image-host page command, "plugin:image-host|upload_image": the file
// path and one host record from the page, answered with the upload's
// result or its error text. Runs on the blocking pool; only the
// application's own windows may call it, and never a plug-in's view.

namespace shell {
class App;
}

namespace tavrel_lib::commands {

void install_image_host_plugin(shell::App& app);

}  // namespace tavrel_lib::commands
