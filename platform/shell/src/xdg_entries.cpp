#include "shell/xdg_entries.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "orvane_utils/log.h"
#include "orvane_utils/private_files.h"

namespace shell {
namespace {

constexpr std::string_view kXdgTarget = "shell::xdg_entries";

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / fallback;
}

ShellError file_error(const std::filesystem::path& path, const std::string& what) {
  return ShellError{ShellError::Kind::Backend, what + " " + path.string()};
}

// Writes beside the target and renames, so a reader never sees half a file.
// The entry is 0644 whatever the umask: the desktop runs its Exec= line at
// login, so no other user may change it. Folders that exist keep the mode
// the user gave them; those made here are 0700.
std::expected<void, ShellError> write_atomically(const std::filesystem::path& path,
                                                 const std::string& content) {
  if (auto made = orvane_utils::private_files::create_private_dirs(path.parent_path()); !made) {
    return std::unexpected(ShellError{ShellError::Kind::Backend, made.error()});
  }
  const auto temp = path.string() + ".tmp-" + std::to_string(::getpid());
  if (auto created = orvane_utils::private_files::ensure_file_mode(temp, 0644); !created) {
    return std::unexpected(ShellError{ShellError::Kind::Backend, created.error()});
  }
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return std::unexpected(file_error(temp, "cannot write"));
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(file_error(path, "cannot replace"));
  }
  return {};
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string desktop_entry(const std::string& name, const std::string& exec,
                          const std::vector<std::string>& extra) {
  std::string out = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name +
                    "\nExec=" + exec + "\nTerminal=false\n";
  for (const auto& line : extra) out += line + "\n";
  return out;
}

using KeyFilePtr = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

}  // namespace

std::filesystem::path xdg_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path xdg_data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::string desktop_exec_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    const bool quote = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string escaped;
    for (const char c : arg) {
      if (c == '%') {
        escaped += "%%";
      } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
        escaped += '\\';
        escaped += c;
      } else {
        escaped += c;
      }
    }
    line += quote ? "\"" + escaped + "\"" : escaped;
  }
  return line;
}

Autostart::Autostart(std::string app_id, std::string name, std::vector<std::string> argv)
    : app_id_(std::move(app_id)), name_(std::move(name)), argv_(std::move(argv)) {}

std::filesystem::path Autostart::entry_path() const {
  return xdg_config_home() / "autostart" / (app_id_ + ".desktop");
}

std::expected<void, ShellError> Autostart::enable() const {
  auto written = write_atomically(
      entry_path(), desktop_entry(name_, desktop_exec_line(argv_), {"X-GNOME-Autostart-enabled=true"}));
  if (written) orvane_utils::log::info(kXdgTarget, "[Autostart] enabled: {}", entry_path().string());
  return written;
}

std::expected<void, ShellError> Autostart::disable() const {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) return std::unexpected(file_error(entry_path(), "cannot remove"));
  orvane_utils::log::info(kXdgTarget, "[Autostart] disabled");
  return {};
}

bool Autostart::is_enabled() const {
  KeyFilePtr file(g_key_file_new(), &g_key_file_free);
  if (!g_key_file_load_from_file(file.get(), entry_path().c_str(), G_KEY_FILE_NONE, nullptr)) {
    return false;
  }
  const auto flag = [&](const char* key, bool fallback) {
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(file.get(), "Desktop Entry", key, &error);
    if (error != nullptr) {
      g_error_free(error);
      return fallback;
    }
    return value != FALSE;
  };
  return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

std::expected<void, ShellError> register_url_scheme(const std::string& scheme,
                                                    const std::string& app_id,
                                                    const std::string& name,
                                                    const std::vector<std::string>& argv) {
  const std::string desktop_id = app_id + "-url-handler.desktop";
  const std::string mime = "x-scheme-handler/" + scheme;
  const auto entry_path = xdg_data_home() / "applications" / desktop_id;
  const std::string entry =
      desktop_entry(name, desktop_exec_line(argv) + " %u",
                    {"NoDisplay=true", "MimeType=" + mime + ";"});
  if (read_text(entry_path) != entry) {
    if (auto w = write_atomically(entry_path, entry); !w) return w;
  }

  const auto list_path = xdg_config_home() / "mimeapps.list";
  KeyFilePtr list(g_key_file_new(), &g_key_file_free);
  // A missing list is simply empty; a list we cannot parse is left alone
  // rather than rewritten without the user's lines.
  GError* error = nullptr;
  if (!g_key_file_load_from_file(list.get(), list_path.c_str(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS), &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    g_error_free(error);
    if (!missing) return std::unexpected(file_error(list_path, "cannot read"));
  }
  std::unique_ptr<gchar, decltype(&g_free)> current(
      g_key_file_get_string(list.get(), "Default Applications", mime.c_str(), nullptr), &g_free);
  if (current && desktop_id == current.get()) return {};
  g_key_file_set_string(list.get(), "Default Applications", mime.c_str(), desktop_id.c_str());
  gsize length = 0;
  std::unique_ptr<gchar, decltype(&g_free)> data(g_key_file_to_data(list.get(), &length, nullptr),
                                                 &g_free);
  if (auto w = write_atomically(list_path, std::string(data.get(), length)); !w) return w;
  orvane_utils::log::info(kXdgTarget, "[DeepLink] registered as the handler of {}: links", scheme);
  return {};
}

Autostart program_login_item(const AppIdentity& identity) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string& id = !identity.identifier.empty()     ? identity.identifier
                          : !identity.package_name.empty() ? identity.package_name
                                                           : identity.name;
  return Autostart(id, identity.name, {ec ? identity.package_name : exe.string()});
}

}  // namespace shell
