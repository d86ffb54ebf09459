#include "tavrel_lib/commands/plugin_npm_commands.h"

#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/plugin/npm_folder.h"
#include "tavrel_lib/plugin/npm_plugins.h"
#include "tavrel_lib/plugin/npm_publish.h"
#include "tavrel_lib/plugin/npm_registry_client.h"
#include "tavrel_lib/plugin/npm_snippet.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"
#include "tvl_mcp/plugin_guide.h"

namespace tavrel_lib::commands {
namespace {

namespace npm = plugin::npm;
using NpmPlaces = std::shared_ptr<const npm::NpmPlugins>;

template <class T>
using Answer = std::expected<T, std::string>;

Answer<std::filesystem::path> npm_folder_of(const NpmPlaces& places) {
  if (!places->folder) return std::unexpected(places->folder.error());
  return *places->folder;
}

// `work` on the npm plug-in folder, or why there is none.
template <class Work>
auto in_npm_folder(const NpmPlaces& places, Work work)
    -> decltype(work(std::declval<const std::filesystem::path&>())) {
  if (!places->folder) return std::unexpected(places->folder.error());
  return work(*places->folder);
}

// Install and update: the registries in turn until one installs, with npm
// alone in the folder meanwhile. When all fail, the first failure is
// named beside the last.
Answer<void> install_package(const NpmPlaces& places, const std::string& package, bool dev_link) {
  if (auto ready = npm::ensure_npm_available(places->npm); !ready) return ready;
  if (auto valid = plugin::validate_package_name(package); !valid) return valid;
  const auto folder = npm_folder_of(places);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = npm::ensure_folder(*folder); !made) return made;
  const npm::NpmFolderLock lock(*folder);
  const auto candidates = npm::registry_candidates(*folder, places->endpoints);
  std::string first_error;
  std::string last_error;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto installed = npm::run_npm_install(places->npm, *folder, package, candidates[i], dev_link);
    if (installed) return {};
    if (i == 0) first_error = installed.error();
    last_error = std::move(installed.error());
  }
  if (candidates.size() > 1)
    return std::unexpected(last_error + " (first registry: " + first_error + ")");
  return std::unexpected(last_error);
}

TextAnswer npm_text_answer(Answer<std::string> text) {
  if (!text) return std::unexpected(Refusal{std::move(text.error())});
  return std::move(*text);
}

}  // namespace

void bind_plugin_npm_commands(Dispatcher& d, NpmPlaces places) {
  if (!places) places = std::make_shared<const npm::NpmPlugins>(npm::NpmPlugins::system());

  must(bind_blocking_command(d, "plugin_npm_check_env", CommandKind::Async,
                             [places]() { return npm::ensure_npm_available(places->npm); }));

  must(bind_blocking_command(
      d, "plugin_npm_install", CommandKind::Async,
      [places](std::string package, bool dev) { return install_package(places, package, dev); },
      Arg<std::string>{"packageName"}, Arg<bool>{"isDev"}));

  must(bind_blocking_command(
      d, "plugin_npm_update", CommandKind::Async,
      [places](std::string package) { return install_package(places, package, false); },
      Arg<std::string>{"packageName"}));

  must(bind_blocking_command(
      d, "plugin_npm_uninstall", CommandKind::Async,
      [places](LibraryState library, std::string package, bool /*dev*/) -> Answer<void> {
        if (auto ready = npm::ensure_npm_available(places->npm); !ready) return ready;
        return in_npm_folder(places, [&](const std::filesystem::path& folder) {
          return npm::uninstall_for_package(*library, folder, places->npm, package,
                                            npm::WithoutNpm::Refuse);
        });
      },
      kStoreLibrary, Arg<std::string>{"packageName"}, Arg<bool>{"isDev"}));

  must(bind_command(d, "plugin_npm_list", CommandKind::Sync,
                    [places]() -> Answer<std::vector<std::string>> {
                      return in_npm_folder(places, [&](const std::filesystem::path& folder) {
                        return npm::list_packages(folder);
                      });
                    }));

  must(bind_command(d, "plugin_npm_base_dir", CommandKind::Sync, [places]() -> TextAnswer {
    const auto folder = npm_folder_of(places);
    if (!folder) return std::unexpected(Refusal{folder.error()});
    return folder->string();
  }));

  must(bind_blocking_command(
      d, "plugin_npm_sync_to_snippet", CommandKind::Sync,
      [places](LibraryState library, std::string package) {
        const auto folder = npm_folder_of(places);
        if (!folder) return npm_text_answer(std::unexpected(folder.error()));
        return npm_text_answer(npm::sync_to_snippet(*library, *folder, package));
      },
      kStoreLibrary, Arg<std::string>{"packageName"}));

  must(bind_command(
      d, "plugin_npm_get_snippet_key_by_package", CommandKind::Sync,
      [places](std::string package) -> Answer<std::optional<std::string>> {
        if (auto valid = plugin::validate_package_name(package); !valid)
          return std::unexpected(valid.error());
        const auto folder = npm_folder_of(places);
        if (!folder) return std::unexpected(folder.error());
        auto map = npm::read_snippet_map(*folder);
        if (!map) return std::unexpected(std::move(map.error()));
        if (const auto it = map->find(package); it != map->end()) return it->second;
        return std::nullopt;
      },
      Arg<std::string>{"packageName"}));

  must(bind_blocking_command(
      d, "plugin_npm_get_manifest", CommandKind::Async,
      [places](std::string package) -> Answer<nlohmann::json> {
        return in_npm_folder(places, [&](const std::filesystem::path& folder) {
          return npm::get_manifest(folder, places->endpoints, package);
        });
      },
      Arg<std::string>{"packageName"}));

  must(bind_blocking_command(
      d, "plugin_npm_package_meta", CommandKind::Async,
      [places](std::string package) -> Answer<tvl_models::NpmPackageInfo> {
        return in_npm_folder(places, [&](const std::filesystem::path& folder) {
          return npm::package_meta(folder, places->endpoints, package);
        });
      },
      Arg<std::string>{"packageName"}));

  must(bind_blocking_command(
      d, "plugin_npm_search", CommandKind::Async,
      [places](std::string keyword, std::optional<std::uint32_t> size)
          -> Answer<std::vector<tvl_models::NpmSearchPackage>> {
        // Without a folder there is no configured registry: the public one.
        return npm::search(places->folder.value_or(std::filesystem::path{}), places->endpoints,
                           keyword, size);
      },
      Arg<std::string>{"keyword"}, OptArg<std::uint32_t>{"size"}));

  must(bind_blocking_command(
      d, "plugin_npm_downloads", CommandKind::Async,
      [places](std::string package, std::string period) {
        return npm::downloads(places->endpoints, package, period);
      },
      Arg<std::string>{"packageName"}, Arg<std::string>{"period"}));

  must(bind_command(d, "plugin_npm_get_registry", CommandKind::Sync, [places]() -> TextAnswer {
    if (!places->folder) return places->endpoints.public_registry;
    return npm::read_registry_simple(*places->folder, places->endpoints);
  }));

  must(bind_command(
      d, "plugin_npm_set_registry", CommandKind::Sync,
      [places](std::string registry) -> Answer<void> {
        if (auto valid = npm::validate_registry_url(registry); !valid) return valid;
        return in_npm_folder(places, [&](const std::filesystem::path& folder) {
          return npm::set_registry(folder, registry);
        });
      },
      Arg<std::string>{"registry"}));

  must(bind_blocking_command(
      d, "plugin_npm_publish", CommandKind::Async,
      [places](LibraryState library, SettingsState settings, std::string snippet_key,
               std::string bump_type, std::optional<std::string> name) {
        const auto folder = npm_folder_of(places);
        if (!folder) return npm_text_answer(std::unexpected(folder.error()));
        return npm_text_answer(npm::publish(*library, *settings, *folder, places->npm,
                                            places->endpoints,
                                            {.snippet_key = std::move(snippet_key),
                                             .bump_type = std::move(bump_type),
                                             .package_name_override = std::move(name)}));
      },
      kStoreLibrary, kStoreSettings, Arg<std::string>{"snippetKey"}, Arg<std::string>{"bumpType"},
      OptArg<std::string>{"packageNameOverride"}));

  must(bind_command(
      d, "plugin_npm_set_publish_token", CommandKind::Sync,
      [places](SettingsState settings, std::string token) -> Answer<void> {
        return in_npm_folder(places, [&](const std::filesystem::path& folder) {
          return npm::set_publish_token(*settings, folder, token);
        });
      },
      kStoreSettings, Arg<std::string>{"token"}));

  must(bind_command(
      d, "plugin_npm_get_publish_token", CommandKind::Sync,
      [places](SettingsState settings) -> Answer<std::optional<std::string>> {
        return in_npm_folder(places, [&](const std::filesystem::path& folder) {
          return npm::get_publish_token(*settings, folder);
        });
      },
      kStoreSettings));

  must(bind_command(d, "plugin_npm_clear_publish_token", CommandKind::Sync,
                    [places]() -> Answer<void> {
                      return in_npm_folder(places, [&](const std::filesystem::path& folder) {
                        return npm::clear_publish_token(folder);
                      });
                    }));

  must(bind_command(
      d, "get_plugin_spec_doc", CommandKind::Async,
      [](std::string lang) { return std::string(tvl_mcp::plugin_guide_for_lang(lang)); },
      Arg<std::string>{"lang"}));
}

}  // namespace tavrel_lib::commands
