#pragma once

// The program's own plug-ins, installed once at start-up in the order the
// shell initialises them: the updater, the code runner, then the clipboard
// reader. Each answers its pages' "plugin:<name>|…" commands.

#include <filesystem>
#include <memory>

#include "pasteboard/pasteboard.h"
#include "tavrel_lib/updater/updater.h"

namespace shell {
class App;
}

namespace tavrel_lib::setup {

// Installs the plug-ins on `app`; the clipboard plug-in reads `clipboard`
// (the expansion engine's own), the updater follows `updates`; the image
// hosts keep what they keep under `data_dir`.
void install_own_plugins(shell::App& app, std::shared_ptr<pasteboard::Pasteboard> clipboard,
                         updater::Config updates, const std::filesystem::path& data_dir);

}  // namespace tavrel_lib::setup
