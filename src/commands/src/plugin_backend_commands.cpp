#include "tavrel_lib/commands/plugin_backend_commands.h"

#include <nlohmann/json.hpp>

#include "config_commands_internal.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/plugin/backend_call.h"
#include "tavrel_lib/plugin/backend_config.h"
#include "tavrel_lib/plugin/backend_server_registry.h"
#include "tavrel_lib/plugin/plugin_import.h"

namespace tavrel_lib::commands {
namespace {

using Registry = std::shared_ptr<plugin::BackendServerRegistry>;
constexpr State<plugin::BackendServerRegistry> kRegistry{"registry"};

std::expected<nlohmann::json, std::string> call(shell::App* app, plugin::BackendParts store,
                                                plugin::BackendServerRegistry& registry, const std::string& snippet_key,
                                                const std::string& method,
                                                const std::optional<nlohmann::json>& payload) {
  if (auto valid = plugin::plugin_backend::validate_snippet_key(snippet_key); !valid) {
    return std::unexpected(valid.error());
  }
  const auto ask = [app](const std::string& title, const std::string& text) {
    return app->dialogs().confirm(title, text);
  };
  return plugin::plugin_backend::call_backend(store, registry, plugin::backend::default_places(), ask, snippet_key,
                                              method, payload);
}

}  // namespace

void bind_plugin_backend_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "plugin_call_backend", CommandKind::Async,
      [](shell::App* app, std::string page_url, LibraryState library, SettingsState settings, RawKeysState raw_keys,
         Registry registry, std::optional<std::string> named_key, std::string method,
         std::optional<nlohmann::json> payload) {
        // A plug-in page's bridge names no key, and a key a page names
        // itself is not taken: the one its own address carries is the only
        // one it reaches.
        const auto own = plugin::plugin_backend::page_snippet_key(page_url);
        return call(app, {*library, *settings, *raw_keys}, *registry, own ? *own : named_key.value_or(""), method,
                    payload);
      },
      AppHandle{}, PageUrl{}, kStoreLibrary, kStoreSettings, kStoreRawKeys, kRegistry,
      OptArg<std::string>{"snippetKey"}, Arg<std::string>{"method"}, OptArg<nlohmann::json>{"payload"}));

  must(bind_blocking_command(
      d, "run_plugin_backend", CommandKind::Async,
      [](shell::App* app, LibraryState library, SettingsState settings, RawKeysState raw_keys, Registry registry,
         std::string snippet_key, std::optional<std::string> method, std::optional<nlohmann::json> payload) {
        return call(app, {*library, *settings, *raw_keys}, *registry, snippet_key, method.value_or("run"), payload);
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, kStoreRawKeys, kRegistry, Arg<std::string>{"snippetKey"},
      OptArg<std::string>{"method"}, OptArg<nlohmann::json>{"payload"}));

  must(bind_command(
      d, "plugin_list_running_backends", CommandKind::Sync,
      [](Registry registry) { return registry->list_running(); }, kRegistry));

  must(bind_command(
      d, "plugin_stop_backend", CommandKind::Sync,
      [](Registry registry, std::string snippet_key) -> std::expected<void, std::string> {
        // A key that could not name a back end stops nothing.
        if (plugin::plugin_backend::validate_snippet_key(snippet_key)) registry->shutdown(snippet_key);
        return {};
      },
      kRegistry, Arg<std::string>{"snippetKey"}));

  must(bind_blocking_command(
      d, "import_plugin_from_directory", CommandKind::Sync,
      [](LibraryState library, SettingsState settings, RawKeysState raw_keys, std::string path) {
        return text_answer(plugin::plugin_import::import_plugin_from_directory({*library, *settings, *raw_keys}, path));
      },
      kStoreLibrary, kStoreSettings, kStoreRawKeys, Arg<std::string>{"path"}));

  must(bind_blocking_command(
      d, "import_plugin_from_directory_as_devlink", CommandKind::Sync,
      [](shell::App* app, LibraryState library, SettingsState settings, RawKeysState raw_keys, std::string path) {
        return text_answer(plugin::plugin_import::import_plugin_from_directory_as_devlink(
            {*library, *settings, *raw_keys}, path,
            [app] { config::emit_config_changed(*app, "plugins", "devPluginBaseDirs"); }));
      },
      AppHandle{}, kStoreLibrary, kStoreSettings, kStoreRawKeys, Arg<std::string>{"path"}));
}

}  // namespace tavrel_lib::commands
