#include "tavrel_lib/setup/plugins.h"

#include <utility>

#include "tavrel_lib/apps/apps_service.h"
#include "tavrel_lib/commands/clipboard_commands.h"
#include "tavrel_lib/commands/code_commands.h"
#include "tavrel_lib/commands/image_host_plugin.h"
#include "tavrel_lib/commands/ocr_plugin.h"
#include "tavrel_lib/commands/updater_commands.h"
#include "tavrel_lib/oauth/plugin.h"
#include "tavrel_lib/paths/paths.h"

namespace tavrel_lib::setup {

void install_own_plugins(shell::App& app, std::shared_ptr<pasteboard::Pasteboard> clipboard,
                         updater::Config updates, const std::filesystem::path& data_dir) {
  commands::install_updater_plugin(app, std::move(updates));
  commands::install_code_plugin(app);
  apps::install_apps_plugins(app);
  commands::install_ocr_plugin(app, paths::get_app_temp_dir() / "ocr");
  commands::install_image_host_plugin(app, data_dir / "image-host-known-hosts");
  commands::install_clipboard_plugin(app, std::move(clipboard));
  oauth::install_oauth_plugin(app, data_dir);
}

}  // namespace tavrel_lib::setup
