// The file-system, shell and HTTP commands pages reach as "plugin:fs|…",
// "plugin:shell|…" and "plugin:http|…". Every path passes the scope the
// access table granted the call; a command granted without a scope
// therefore reaches no path at all.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "builtin_plugins.h"
#include "fs_scope.h"
#include "orvane_utils/log.h"
#include "plugin_args.h"
#include "shell/app.h"

namespace shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kFsTarget = "shell::plugins::fs";

using plugin_args::reading_args;

bool option(const json& args, const char* key) {
  const auto options = args.find("options");
  if (options == args.end() || !options->is_object()) return false;
  const auto it = options->find(key);
  return it != options->end() && it->is_boolean() && it->get<bool>();
}

std::expected<fs::path, std::string> allowed_path(const App& app, const PluginCall& call,
                                                  const json& args) {
  const auto it = args.find("path");
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) {
    return std::unexpected(std::string("missing or invalid argument path"));
  }
  return detail::scoped_path(app, call.scope, it->get<std::string>());
}

std::string io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::string(what) + " " + path.string() + ": " + ec.message();
}

// The file's bytes after `prefix`.
std::expected<std::string, std::string> read_file_bytes(const fs::path& path, std::string_view prefix = {}) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string bytes(prefix);
  std::error_code ec;
  if (const auto size = fs::file_size(path, ec); !ec) bytes.reserve(prefix.size() + size);
  std::array<char, 64 * 1024> chunk;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

long long millis(const fs::file_time_type& t) {
  const auto system = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

using FsAction = std::function<CommandResult(const fs::path&, const json&)>;

void add_fs(App& app, const std::string& command, FsAction action) {
  app.register_plugin_command(
      "plugin:fs|" + command,
      reading_args([&app, action](const PluginCall& call, const json& args) -> CommandResult {
        auto path = allowed_path(app, call, args);
        if (!path) return std::unexpected(path.error());
        return action(*path, args);
      }));
}

}  // namespace

namespace detail {

std::expected<fs::path, std::string> scoped_path(const App& app, const Scope& scope, std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("missing or invalid argument path"));
  const fs::path asked(text);
  if (!asked.is_absolute()) return std::unexpected("path must be absolute: " + asked.string());
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(asked, ec);
  if (ec) return std::unexpected("forbidden path: " + asked.string());
  // What is left of a link once the path is resolved is a link to nothing
  // yet: writing through it would create its target, wherever that is.
  fs::path prefix;
  for (const auto& part : real) {
    prefix /= part;
    if (fs::is_symlink(fs::symlink_status(prefix, ec))) {
      orvane_utils::log::warn(kFsTarget, "[Fs] {} refused: it goes through a dangling link", asked.string());
      return std::unexpected("forbidden path: " + asked.string());
    }
  }
  if (!path_in_scope(scope, real, app.path_variables())) {
    orvane_utils::log::warn(kFsTarget, "[Fs] {} refused outside its scope", asked.string());
    return std::unexpected("forbidden path: " + asked.string());
  }
  return real;
}

// The bytes of "data": an array of byte values, or a text.
std::expected<std::string, std::string> data_of(const nlohmann::json& args) {
  const auto it = args.find("data");
  if (it == args.end()) return std::unexpected(std::string("missing or invalid argument data"));
  if (it->is_string()) return it->get<std::string>();
  if (!it->is_array()) return std::unexpected(std::string("missing or invalid argument data"));
  std::string out;
  out.reserve(it->size());
  for (const auto& b : *it) {
    if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
      return std::unexpected(std::string("data holds a value that is no byte"));
    }
    out.push_back(static_cast<char>(b.get<unsigned>()));
  }
  return out;
}

}  // namespace detail

void install_fs(App& app) {
  add_fs(app, "exists", [](const fs::path& p, const json&) -> CommandResult {
    std::error_code ec;
    return json(fs::exists(p, ec)).dump();
  });
  add_fs(app, "stat", [](const fs::path& p, const json&) -> CommandResult {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec) return std::unexpected(io_error("cannot stat", p, ec));
    const bool file = fs::is_regular_file(status);
    std::error_code size_error;
    const auto size = file ? fs::file_size(p, size_error) : 0;
    std::error_code time_error;
    const auto modified = fs::last_write_time(p, time_error);
    std::error_code link_error;
    return json{{"isFile", file},
                {"isDirectory", fs::is_directory(status)},
                {"isSymlink", fs::is_symlink(fs::symlink_status(p, link_error))},
                {"size", size_error ? 0 : size},
                {"mtime", time_error ? json(nullptr) : json(millis(modified))}}
        .dump();
  });
  add_fs(app, "mkdir", [](const fs::path& p, const json& args) -> CommandResult {
    std::error_code ec;
    if (option(args, "recursive")) {
      fs::create_directories(p, ec);
    } else if (!fs::create_directory(p, ec) && !ec) {
      return std::unexpected("cannot create " + p.string() + ": it exists");
    }
    if (ec) return std::unexpected(io_error("cannot create", p, ec));
    return std::string("null");
  });
  add_fs(app, "read_dir", [](const fs::path& p, const json&) -> CommandResult {
    std::error_code ec;
    json entries = json::array();
    for (const auto& entry : fs::directory_iterator(p, ec)) {
      std::error_code kind;
      entries.push_back({{"name", entry.path().filename().string()},
                         {"isDirectory", entry.is_directory(kind)},
                         {"isFile", entry.is_regular_file(kind)},
                         {"isSymlink", entry.is_symlink(kind)}});
    }
    if (ec) return std::unexpected(io_error("cannot read", p, ec));
    return entries.dump();
  });
  add_fs(app, "read_file", [](const fs::path& p, const json& args) -> CommandResult {
    // Asked for as bytes, the file crosses to the page as they are; else
    // as an array of their values, which is some four times the file's
    // size as text (a monitor's background file of 8 MB became 30 MB).
    if (option(args, "bytes")) return read_file_bytes(p, kBytesAnswer);
    auto bytes = read_file_bytes(p);
    if (!bytes) return std::unexpected(bytes.error());
    json out = json::array();
    for (const unsigned char c : *bytes) out.push_back(c);
    return out.dump();
  });
  const FsAction read_text = [](const fs::path& p, const json&) -> CommandResult {
    auto bytes = read_file_bytes(p);
    if (!bytes) return std::unexpected(bytes.error());
    return json(*bytes).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  add_fs(app, "read_text_file", read_text);
  add_fs(app, "write_file", [](const fs::path& p, const json& args) -> CommandResult {
    auto data = detail::data_of(args);
    if (!data) return std::unexpected(data.error());
    const bool append = option(args, "append");
    std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out)
      return std::unexpected("cannot open " + p.string() + " for writing: " + std::strerror(errno));
    out.write(data->data(), static_cast<std::streamsize>(data->size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + p.string() + ": " + std::strerror(errno));
    return std::string("null");
  });
}

void install_path(App& app) {
  // Text work on paths for pages; nothing here touches the disk.
  using Action = std::function<CommandResult(const json&)>;
  const auto add_path = [&app](const char* command, Action action) {
    app.register_plugin_command(
        std::string("plugin:path|") + command,
        reading_args([action](const PluginCall&, const json& args) { return action(args); }));
  };
  const auto path_arg = [](const json& args) -> std::optional<fs::path> {
    const auto it = args.find("path");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return fs::path(it->get<std::string>());
  };
  add_path("basename", [path_arg](const json& args) -> CommandResult {
    auto p = path_arg(args);
    if (!p) return std::unexpected(std::string("missing or invalid argument path"));
    std::string name = p->lexically_normal().filename().string();
    if (name.empty()) name = p->lexically_normal().parent_path().filename().string();
    // An extension given is taken off the name when the name ends with it.
    if (const auto ext = args.find("ext"); ext != args.end() && ext->is_string()) {
      const auto suffix = ext->get<std::string>();
      if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
        name.resize(name.size() - suffix.size());
      }
    }
    return json(name).dump();
  });
  add_path("dirname", [path_arg](const json& args) -> CommandResult {
    auto p = path_arg(args);
    if (!p) return std::unexpected(std::string("missing or invalid argument path"));
    const auto parent = p->lexically_normal().parent_path();
    if (parent.empty()) return std::unexpected("no parent of " + p->string());
    return json(parent.string()).dump();
  });
  add_path("extname", [path_arg](const json& args) -> CommandResult {
    auto p = path_arg(args);
    if (!p) return std::unexpected(std::string("missing or invalid argument path"));
    const auto ext = p->extension().string();
    if (ext.size() < 2) return std::unexpected("no extension in " + p->string());
    return json(ext.substr(1)).dump();
  });
  add_path("is_absolute", [path_arg](const json& args) -> CommandResult {
    auto p = path_arg(args);
    if (!p) return std::unexpected(std::string("missing or invalid argument path"));
    return json(p->is_absolute()).dump();
  });
  add_path("normalize", [path_arg](const json& args) -> CommandResult {
    auto p = path_arg(args);
    if (!p) return std::unexpected(std::string("missing or invalid argument path"));
    return json(p->lexically_normal().string()).dump();
  });
  add_path("join", [](const json& args) -> CommandResult {
    const auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) return std::unexpected(std::string("missing or invalid argument paths"));
    fs::path joined;
    for (const auto& part : *it) {
      if (!part.is_string()) return std::unexpected(std::string("missing or invalid argument paths"));
      // A part that starts with "/" is one more component, as pages expect,
      // not a new root.
      std::string_view text = part.get_ref<const std::string&>();
      if (!joined.empty()) {
        while (text.starts_with('/')) text.remove_prefix(1);
      }
      joined /= std::string(text);
    }
    return json(joined.lexically_normal().string()).dump();
  });
}

void install_shell_plugin(App& app) {
  // Links open in their programs; nothing else is started for a page. The
  // scope of "open" is fixed: web, mail and telephone links.
  app.register_plugin_command(
      "plugin:shell|open", reading_args([](const PluginCall&, const json& args) -> CommandResult {
        const auto it = args.find("path");
        if (it == args.end() || !it->is_string())
          return std::unexpected(std::string("missing or invalid argument path"));
        const std::string target = it->get<std::string>();
        const auto matches = [&](std::string_view prefix) {
          return target.starts_with(prefix) && target.size() > prefix.size();
        };
        if (!matches("mailto:") && !matches("tel:") && !matches("http://") &&
            !matches("https://")) {
          return std::unexpected("Not allowed to open " + target);
        }
        return open_with_default_program(target);
      }));
  for (const char* command : {"execute", "spawn"}) {
    app.register_plugin_command(
        std::string("plugin:shell|") + command,
        reading_args([](const PluginCall&, const json& args) -> CommandResult {
          const auto it = args.find("program");
          const std::string program =
              it != args.end() && it->is_string() ? it->get<std::string>() : "";
          return std::unexpected("program not allowed on the configured shell scope: " + program);
        }));
  }
}

void install_http(App& app) {
  // Requests go only to the URLs the call's scope allows; this program's
  // pages are granted none, so every fetch is refused before it leaves.
  app.register_plugin_command(
      "plugin:http|fetch", reading_args([](const PluginCall&, const json& args) -> CommandResult {
        std::string url;
        if (const auto config = args.find("clientConfig");
            config != args.end() && config->is_object()) {
          if (const auto u = config->find("url"); u != config->end() && u->is_string())
            url = u->get<std::string>();
        }
        if (url.empty())
          return std::unexpected(std::string("missing or invalid argument clientConfig.url"));
        return std::unexpected("url not allowed on the configured scope: " + url);
      }));
  for (const char* command : {"fetch_cancel", "fetch_send", "fetch_read_body"}) {
    app.register_plugin_command(std::string("plugin:http|") + command, [](const PluginCall&) -> CommandResult {
      return std::unexpected(std::string("invalid request id"));
    });
  }
}

}  // namespace shell
