#include "tavrel_lib/commands/plugin_window_commands.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/plugin/plugin_manifest.h"
#include "tavrel_lib/plugin/plugin_permissions.h"
#include "tavrel_lib/plugin/plugin_window.h"
#include "tvl_db/database.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kPluginWindowTarget = "tavrel_lib::commands::plugin_window";
using DbState = std::shared_ptr<tvl_db::Database>;

// The page's entry file: the one the caller names, else the manifest's.
std::optional<std::string> entry_file(const tvl_db::Database& db, std::string_view snippet_key,
                                      std::optional<std::string> main_file) {
  if (main_file) return main_file;
  return plugin::resolve_main_from_snippet(db, snippet_key);
}

}  // namespace

void bind_plugin_window_commands(Dispatcher& d) {
  // One record of what has been granted for the dispatcher's application.
  auto grants = std::make_shared<plugin::PluginPermissionGrants>();

  must(bind_command(
      d, "show_plugin_content_only", CommandKind::Async,
      [grants](shell::App* app, DbState db, std::string snippet_key, std::optional<std::string> description,
               std::optional<nlohmann::json> payload,
               std::optional<std::string> main_file) -> std::expected<void, std::string> {
        const auto entry = entry_file(*db, snippet_key, std::move(main_file));
        grants->grant(*app, *db, snippet_key);
        const auto options = plugin::get_plugin_setting_window_options(*db, snippet_key);
        if (auto opened = plugin::open_plugin_content_only_window(*app, snippet_key, entry, payload, description,
                                                                  options);
            !opened) {
          return opened;
        }
        orvane_utils::log::info(kPluginWindowTarget, "[Plugin] show_plugin_content_only: {} ({}x{}, always_on_top={})",
                                snippet_key, options.width, options.height, options.always_on_top);
        return {};
      },
      AppHandle{}, State<tvl_db::Database>{"db"}, Arg<std::string>{"snippetKey"},
      OptArg<std::string>{"description"}, OptArg<nlohmann::json>{"initialPayload"},
      OptArg<std::string>{"mainFilename"}));
}

}  // namespace tavrel_lib::commands
