#include "tavrel_lib/commands/plugin_window_commands.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tavrel_lib/plugin/plugin_manifest.h"
#include "tavrel_lib/plugin/plugin_permissions.h"
#include "tavrel_lib/plugin/plugin_window.h"
#include "tavrel_lib/windows/search_window.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::commands {
namespace {

namespace search = windows::search;

constexpr std::string_view kPluginWindowTarget = "tavrel_lib::commands::plugin_window";
using Grants = std::shared_ptr<plugin::PluginPermissionGrants>;

// The page's entry file: the one the caller names, else the manifest's.
std::optional<std::string> entry_file(const tvl_db::Library& db, std::string_view snippet_key,
                                      std::optional<std::string> main_file) {
  if (main_file) return main_file;
  return plugin::resolve_main_from_snippet(db, snippet_key);
}

// The plug-in's page in the search window's pane: the window made if need
// be and sized for the plug-in, its permissions granted, the pane sent to
// the page, then the window placed at its present height and shown.
std::expected<void, std::string> show_in_search_pane(shell::App& app, const tvl_db::Library& db,
                                                     tvl_db::Settings& settings, const Grants& grants,
                                                     const std::string& snippet_key,
                                                     std::optional<std::string> main_file,
                                                     const std::optional<nlohmann::json>& payload) {
  const auto entry = entry_file(db, snippet_key, std::move(main_file));
  if (auto made = search::ensure_search_window(app); !made) return made;
  search::apply_search_window_height(app, plugin::search_pane_height(db, settings, snippet_key));
  grants->grant(app, db, snippet_key);
  if (auto entered = search::enter_search_plugin(app, snippet_key, entry, payload); !entered) return entered;
  if (const auto window = app.window(search::kSearchLabel)) {
    const auto height = (*window)->geometry().height;
    search::place_and_show_search_window(
        app, height > 0 ? std::optional<double>(static_cast<double>(height)) : std::nullopt);
  }
  return {};
}

}  // namespace

void bind_plugin_window_commands(Dispatcher& d) {
  // One record of what has been granted for the dispatcher's application.
  auto grants = std::make_shared<plugin::PluginPermissionGrants>();

  must(bind_command(
      d, "show_plugin_window", CommandKind::Async,
      [grants](shell::App* app, LibraryState library, SettingsState settings, std::string snippet_key,
               std::optional<std::string> /*description*/, std::optional<nlohmann::json> payload,
               std::optional<std::string> main_file) -> std::expected<void, std::string> {
        if (auto shown = show_in_search_pane(*app, *library, *settings, grants, snippet_key,
                                             std::move(main_file), payload);
            !shown) {
          return shown;
        }
        orvane_utils::log::info(kPluginWindowTarget, "[Plugin] show_plugin_window (search right pane): {}",
                                snippet_key);
        return {};
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, Arg<std::string>{"snippetKey"},
      OptArg<std::string>{"description"}, OptArg<nlohmann::json>{"initialPayload"},
      OptArg<std::string>{"mainFilename"}));

  // `show_plugin_window` by another name, with a title it does not use and
  // no log line.
  must(bind_command(
      d, "open_plugin_content_window", CommandKind::Async,
      [grants](shell::App* app, LibraryState library, SettingsState settings, std::string snippet_key,
               std::optional<std::string> main_file, std::optional<nlohmann::json> payload,
               std::optional<std::string> /*title*/) {
        return show_in_search_pane(*app, *library, *settings, grants, snippet_key,
                                   std::move(main_file), payload);
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, Arg<std::string>{"snippetKey"},
      OptArg<std::string>{"mainFilename"}, OptArg<nlohmann::json>{"initialPayload"}, OptArg<std::string>{"title"}));

  must(bind_command(
      d, "show_plugin_content_only", CommandKind::Async,
      [grants](shell::App* app, LibraryState library, std::string snippet_key,
               std::optional<std::string> description, std::optional<nlohmann::json> payload,
               std::optional<std::string> main_file) -> std::expected<void, std::string> {
        const auto entry = entry_file(*library, snippet_key, std::move(main_file));
        grants->grant(*app, *library, snippet_key);
        const auto options = plugin::get_plugin_setting_window_options(*library, snippet_key);
        if (auto opened = plugin::open_plugin_content_only_window(*app, snippet_key, entry, payload, description,
                                                                  options);
            !opened) {
          return opened;
        }
        orvane_utils::log::info(kPluginWindowTarget, "[Plugin] show_plugin_content_only: {} ({}x{}, always_on_top={})",
                                snippet_key, options.width, options.height, options.always_on_top);
        return {};
      },
      AppHandle{}, kStoreLibrary, Arg<std::string>{"snippetKey"},
      OptArg<std::string>{"description"}, OptArg<nlohmann::json>{"initialPayload"},
      OptArg<std::string>{"mainFilename"}));

  must(bind_command(
      d, "plugin_show_toast", CommandKind::Sync,
      [](shell::App* app, std::string message) -> std::expected<void, std::string> {
        const shell::Notification toast{.title = "Tavrel",
                                        .body = std::string(cut_at_char_boundary(message, kPluginToastLimit)),
                                        .icon = ""};
        if (auto shown = app->notifier().notify(toast); !shown) return std::unexpected(shown.error().text());
        return {};
      },
      AppHandle{}, Arg<std::string>{"message"}));
}

}  // namespace tavrel_lib::commands
