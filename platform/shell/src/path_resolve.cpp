// "plugin:path|resolve" and "plugin:path|resolve_directory": absolute paths
// from a page's relative ones and the desktop's well-known folders by name.
// Text work only: nothing here touches a file, and every file command still
// holds the path it is given to its own scope.
#include <glib.h>

#include <functional>

#include "builtin_plugins.h"
#include "plugin_args.h"

namespace shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A normal path without a trailing separator ("/a/b", not "/a/b/").
fs::path tidy(const fs::path& p) {
  fs::path out = p.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

std::optional<fs::path> from_glib(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return std::nullopt;
  return fs::path(dir);
}

std::optional<fs::path> special(GUserDirectory which) {
  return from_glib(g_get_user_special_dir(which));
}

using Lookup = std::function<std::optional<fs::path>(const App&)>;

// The folder a scope variable stands for, else what `fallback` gives.
Lookup variable(const char* name, Lookup fallback) {
  return [name, fallback](const App& app) -> std::optional<fs::path> {
    const auto vars = app.path_variables();
    if (const auto it = vars.find(name); it != vars.end() && !it->second.empty()) return it->second;
    return fallback ? fallback(app) : std::nullopt;
  };
}

// Under one of the user's folders, in a folder named for the application.
Lookup per_app(const char* (*base)()) {
  return [base](const App& app) -> std::optional<fs::path> {
    const auto root = from_glib(base());
    const auto id = app.identity().identifier;
    if (!root || id.empty()) return std::nullopt;
    return *root / id;
  };
}

std::optional<fs::path> program_folder(const App&) {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::map<std::string, Lookup, std::less<>> build_directories() {
  std::map<std::string, Lookup, std::less<>> table;
  auto* t = &table;
  const auto none = Lookup();
  (*t)["AppData"] = variable("APPDATA", none);
  (*t)["AppLocalData"] = variable("APPDATA", none);
  // Logs of every kind live under the data folder.
  (*t)["AppLog"] = [](const App& app) -> std::optional<fs::path> {
    auto data = variable("APPDATA", Lookup())(app);
    if (!data) return std::nullopt;
    return *data / "logs";
  };
  (*t)["AppConfig"] = per_app(&g_get_user_config_dir);
  (*t)["AppCache"] = per_app(&g_get_user_cache_dir);
  (*t)["Home"] = variable("HOME", [](const App&) { return from_glib(g_get_home_dir()); });
  (*t)["Desktop"] =
      variable("DESKTOP", [](const App&) { return special(G_USER_DIRECTORY_DESKTOP); });
  (*t)["Download"] =
      variable("DOWNLOAD", [](const App&) { return special(G_USER_DIRECTORY_DOWNLOAD); });
  // The application's own temporary folder: private to the user.
  (*t)["Temp"] = variable("TEMP", [](const App&) { return from_glib(g_get_tmp_dir()); });
  (*t)["Document"] = [](const App&) { return special(G_USER_DIRECTORY_DOCUMENTS); };
  (*t)["Picture"] = [](const App&) { return special(G_USER_DIRECTORY_PICTURES); };
  (*t)["Video"] = [](const App&) { return special(G_USER_DIRECTORY_VIDEOS); };
  (*t)["Audio"] = [](const App&) { return special(G_USER_DIRECTORY_MUSIC); };
  (*t)["Public"] = [](const App&) { return special(G_USER_DIRECTORY_PUBLIC_SHARE); };
  (*t)["Template"] = [](const App&) { return special(G_USER_DIRECTORY_TEMPLATES); };
  (*t)["Cache"] = [](const App&) { return from_glib(g_get_user_cache_dir()); };
  (*t)["Config"] = [](const App&) { return from_glib(g_get_user_config_dir()); };
  (*t)["Data"] = [](const App&) { return from_glib(g_get_user_data_dir()); };
  (*t)["LocalData"] = [](const App&) { return from_glib(g_get_user_data_dir()); };
  (*t)["Runtime"] = [](const App&) { return from_glib(g_get_user_runtime_dir()); };
  (*t)["Font"] = [](const App&) -> std::optional<fs::path> {
    auto data = from_glib(g_get_user_data_dir());
    if (!data) return std::nullopt;
    return *data / "fonts";
  };
  (*t)["Executable"] = [](const App&) -> std::optional<fs::path> {
    auto home = from_glib(g_get_home_dir());
    if (!home) return std::nullopt;
    return *home / ".local/bin";
  };
  (*t)["Resource"] = &program_folder;
  return table;
}

const std::map<std::string, Lookup, std::less<>>& directories() {
  static const auto table = build_directories();
  return table;
}

}  // namespace

namespace {

std::expected<fs::path, std::string> resolve_paths(const std::vector<std::string>& parts) {
  // Like a shell's "cd" through each part in turn: an absolute part starts
  // over, so only the parts from the last absolute one on count.
  fs::path joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    const fs::path p(part);
    joined = p.is_absolute() ? p : joined / p;
  }
  if (!joined.is_absolute()) {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    if (ec) return std::unexpected("cannot read the current folder: " + ec.message());
    joined = cwd / joined;
  }
  return tidy(joined);
}

}  // namespace

void install_path_resolve(App& app) {
  app.register_plugin_command(
      "plugin:path|resolve",
      plugin_args::reading_args([](const PluginCall&, const json& args) -> CommandResult {
        const auto it = args.find("paths");
        if (it == args.end() || !it->is_array()) return plugin_args::missing("paths");
        std::vector<std::string> parts;
        for (const auto& part : *it) {
          if (!part.is_string()) return plugin_args::missing("paths");
          parts.push_back(part.get<std::string>());
        }
        auto resolved = resolve_paths(parts);
        if (!resolved) return std::unexpected(resolved.error());
        return plugin_args::ok(resolved->string());
      }));
  app.register_plugin_command(
      "plugin:path|resolve_directory",
      plugin_args::reading_args([&app](const PluginCall&, const json& args) -> CommandResult {
        const auto name = plugin_args::text(args, "directory");
        if (!name) return plugin_args::missing("directory");
        const auto& table = directories();
        const auto entry = table.find(*name);
        if (entry == table.end()) return std::unexpected("unknown directory " + *name);
        const auto base = entry->second(app);
        if (!base) return std::unexpected("the folder " + *name + " is not known on this system");
        fs::path out = tidy(*base);
        if (const auto it = args.find("path"); it != args.end() && !it->is_null()) {
          if (!it->is_string()) return plugin_args::missing("path");
          const fs::path rel(it->get<std::string>());
          // A path "inside" the folder that climbs out of it, or starts over at
          // the root, names some other place: the page is told so instead of
          // being handed that place under the folder's name.
          const fs::path inside = rel.lexically_normal();
          if (rel.is_absolute() || (!inside.empty() && *inside.begin() == "..")) {
            return std::unexpected("path " + rel.string() + " leaves the folder " + *name);
          }
          if (!rel.empty()) out = tidy(out / inside);
        }
        return plugin_args::ok(out.string());
      }));
}

}  // namespace shell
