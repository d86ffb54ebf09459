#include "tavrel_lib/plugin/backend_config.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "orvane_utils/bounded_json.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/code/executor.h"
#include "tvl_db/library.h"
#include "tvl_models/config.h"

namespace tavrel_lib::plugin::plugin_backend {

std::expected<void, std::string> validate_snippet_key(std::string_view key) {
  if (orvane_utils::text::trim_ascii(key).empty()) return std::unexpected("snippet_key must not be empty");
  if (key.find("..") != std::string_view::npos || key.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected("snippet_key must not contain path segments");
  }
  return {};
}

}  // namespace tavrel_lib::plugin::plugin_backend

namespace tavrel_lib::plugin::backend {

namespace fs = std::filesystem;

namespace {

std::string string_or(const nlohmann::json& object, std::string_view key, std::string fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

// Whether `inner`, made lexically normal, is `outer` or lies below it.
bool lexically_inside(const fs::path& inner, const fs::path& outer) {
  const auto a = inner.lexically_normal();
  const auto b = outer.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing "/"
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

std::expected<BackendConfig, std::string> parse_backend_config(const tvl_db::Library& library,
                                                               std::string_view snippet_key) {
  const auto snippet = library.get_snippet(snippet_key);
  if (!snippet) return std::unexpected(snippet.error().text());
  if (!*snippet) return std::unexpected("snippet not found");
  const auto files = library.get_files_by_snippet((*snippet)->files);
  if (!files) return std::unexpected(files.error().text());
  const auto manifest_file = std::ranges::find_if(
      *files, [](const auto& file) { return file.filename == "plugin.json" || file.filename == "plugin.meta.json"; });
  if (manifest_file == files->end()) return std::unexpected("plugin manifest not found");
  const auto manifest = orvane_utils::json::parse_bounded(manifest_file->content);
  if (!manifest) {
    return std::unexpected("invalid manifest JSON: " + std::string(orvane_utils::json::error_text(manifest.error())));
  }
  if (!manifest->is_object() || !manifest->contains("backend")) return std::unexpected("backend config is required");
  const auto& section = (*manifest)["backend"];
  if (!section.is_object()) return std::unexpected("backend must be an object");

  BackendConfig config;
  config.runtime = string_or(section, "runtime", "node");
  if (config.runtime.find_first_of("/\\") != std::string::npos) {
    return std::unexpected("backend.runtime must be a simple executable name (e.g. node, python3), not a path");
  }
  const auto entry = section.find("entry");
  if (entry == section.end() || !entry->is_string()) return std::unexpected("backend.entry is required");
  config.entry = entry->get<std::string>();
  if (config.entry.find("..") != std::string::npos) return std::unexpected("backend.entry must not contain '..'");
  if (const auto args = section.find("args"); args != section.end() && args->is_array()) {
    for (const auto& arg : *args) {
      if (arg.is_string()) config.args.push_back(arg.get<std::string>());
    }
  }
  config.cwd = string_or(section, "cwd", ".");
  if (config.cwd.find("..") != std::string::npos) return std::unexpected("backend.cwd must not contain '..'");
  config.mode = string_or(section, "mode", "stdio");
  if (config.mode != "stdio" && config.mode != "http") {
    return std::unexpected("backend.mode must be \"stdio\" or \"http\"");
  }
  return config;
}

std::expected<std::string, std::string> backend_program(const BackendConfig& config,
                                                        const tvl_models::Config& settings) {
  namespace ex = code::executor;
  // The folders the settings put first are searched first for the program
  // too, not only by what it starts: they are how a person picks which
  // node or python3 runs their back ends.
  const auto find = [&](std::string_view name) {
    const bool prefixed = std::ranges::any_of(settings.plugin_backend_path_prefix, [](const auto& f) { return !f.empty(); });
    if (prefixed && !name.starts_with('/')) {
      const char* home = std::getenv("HOME");
      if (auto found = ex::search_executable(
              name, ex::get_extended_path_with_prefix(settings.plugin_backend_path_prefix), home ? home : "")) {
        return *found;
      }
    }
    return ex::find_executable(name);
  };
  if (std::ranges::find(kInterpreters, std::string_view(config.runtime)) != std::end(kInterpreters)) {
    return find(config.runtime);
  }
  for (const auto& runtime : settings.custom_runtimes) {
    if (!runtime.enabled || runtime.executable.empty()) continue;
    const auto program_name = fs::path(runtime.executable).filename().string();
    if (!config.runtime.empty() && (runtime.id == config.runtime || program_name == config.runtime)) {
      return find(runtime.executable);
    }
  }
  return std::unexpected("backend.runtime must be node, python3, python, pwsh, sh or an enabled custom runtime, not " +
                         config.runtime);
}

std::expected<fs::path, std::string> backend_working_dir(const fs::path& folder, const BackendConfig& config) {
  fs::path dir = config.cwd == "." ? folder : folder / config.cwd;
  if (!lexically_inside(dir, folder)) return std::unexpected("backend.cwd must stay inside plugin directory");
  if (!lexically_inside(dir / config.entry, folder) || fs::path(config.entry).is_absolute()) {
    return std::unexpected("backend.entry must stay inside plugin directory");
  }
  return dir;
}

}  // namespace tavrel_lib::plugin::backend
