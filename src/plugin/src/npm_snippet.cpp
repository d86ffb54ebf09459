#include "tavrel_lib/plugin/npm_snippet.h"

#include <nlohmann/json.hpp>

#include "npm_files.h"
#include "orvane_utils/log.h"
#include "tavrel_lib/plugin/npm_folder.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tvl_db/library.h"

namespace tavrel_lib::plugin::npm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNpmSnippetTarget = "tavrel_lib::commands::plugin_npm";
// A manifest is a small document; a package's larger one is refused
// rather than read into memory.
constexpr std::uintmax_t kMaxManifestBytes = 4u << 20;

std::string npm_manifest_member(const nlohmann::json& manifest, const char* key,
                                std::string_view fallback) {
  const auto it = manifest.find(key);
  if (it != manifest.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

// Drops `package` from the folder's package.json dependencies, the rest of
// the document kept.
void drop_dependency(const fs::path& folder, std::string_view package) {
  const auto file = folder / "package.json";
  auto text = files::read_text(file);
  if (!text) return;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  const auto deps = doc.find("dependencies");
  if (deps == doc.end() || !deps->is_object()) return;
  deps->erase(std::string(package));
  (void)files::replace_whole(
      file, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace

std::expected<std::string, std::string> sync_to_snippet(tvl_db::Library& db,
                                                        const fs::path& folder,
                                                        std::string_view package) {
  if (auto valid = validate_package_name(package); !valid) return std::unexpected(valid.error());
  if (auto made = ensure_folder(folder); !made) return std::unexpected(made.error());
  const fs::path package_dir = folder / "node_modules" / fs::path(std::string(package));
  std::error_code ec;
  if (!fs::is_directory(package_dir, ec))
    return std::unexpected("Package not found: " + std::string(package));
  std::string manifest_name;
  for (const char* name : {"plugin.json", "plugin.meta.json"}) {
    if (fs::exists(fs::symlink_status(package_dir / name, ec))) {
      manifest_name = name;
      break;
    }
  }
  if (manifest_name.empty())
    return std::unexpected(std::string("plugin.json / plugin.meta.json not found"));
  const auto manifest_path = package_dir / manifest_name;
  if (const auto size = fs::file_size(manifest_path, ec); !ec && size > kMaxManifestBytes) {
    return std::unexpected("failed to read manifest at " + manifest_path.string() +
                           ": larger than 4 MiB");
  }
  auto text = files::read_text(manifest_path);
  if (!text)
    return std::unexpected("failed to read manifest at " + manifest_path.string() + ": " +
                           text.error());
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("invalid manifest JSON: " + std::string(e.what()));
  }
  if (!manifest.is_object())
    return std::unexpected(std::string("plugin.json must be a JSON object"));
  const std::string title = npm_manifest_member(manifest, "title", package);
  const std::string main = npm_manifest_member(manifest, "main", "index.html");
  manifest["url"] = "npm:" + std::string(package);
  const nlohmann::json raw = {
      {"description", title},
      {"public", false},
      {"files",
       nlohmann::json::array(
           {{{"abbr", ""},
             {"content", manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)},
             {"env", "plain"},
             {"filename", manifest_name},
             {"type", "json"},
             {"voiceAlias", nlohmann::json::array()}}})}};
  // The group, the snippet and its plug-in mode in one batch: a failure
  // leaves nothing half made.
  const auto made = db.create_snippet_at(
      tvl_db::NewSnippetPlace{.group_key = std::nullopt, .plugin = tvl_db::NewPlugin{0}},
      raw.dump());
  if (!made) return std::unexpected(made.error().text());
  if (auto options = db.update_snippet_plugin_options(made->key, true, main); !options) {
    return std::unexpected(options.error().text());
  }
  if (auto mapped = change_snippet_map(
          folder, [&](SnippetMap& map) { map[std::string(package)] = made->key; });
      !mapped) {
    return std::unexpected(mapped.error());
  }
  return made->key;
}

std::expected<void, std::string> uninstall_for_package(tvl_db::Library& db, const fs::path& folder,
                                                       const NpmProgram& npm,
                                                       std::string_view package,
                                                       WithoutNpm without_npm) {
  if (auto valid = validate_package_name(package); !valid) return std::unexpected(valid.error());
  if (auto made = ensure_folder(folder); !made) return std::unexpected(made.error());
  {
    const NpmFolderLock npm_lock(folder);
    if (without_npm == WithoutNpm::RemoveFolder && npm.find("npm") == "npm") {
      orvane_utils::log::warn(kNpmSnippetTarget,
                              "[plugin_npm] npm not found; removing the folder of {} without it",
                              package);
      std::error_code ec;
      fs::remove_all(folder / "node_modules" / fs::path(std::string(package)), ec);
      if (ec) return std::unexpected(ec.message());
      drop_dependency(folder, package);
    } else if (auto removed = run_npm_uninstall(npm, folder, package); !removed) {
      return removed;
    }
  }
  std::optional<std::string> snippet_key;
  if (auto mapped = change_snippet_map(folder,
                                       [&](SnippetMap& map) {
                                         if (const auto it = map.find(std::string(package));
                                             it != map.end()) {
                                           snippet_key = it->second;
                                           map.erase(it);
                                         }
                                       });
      !mapped) {
    return mapped;
  }
  if (snippet_key) {
    if (auto deleted = db.delete_snippet(*snippet_key); !deleted)
      return std::unexpected(deleted.error().text());
  }
  return {};
}

}  // namespace tavrel_lib::plugin::npm
