#include "app_paths_core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app_paths_core {
namespace {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                                 pw->pw_dir[0] == '/') {
    return pw->pw_dir;
  }
  return std::nullopt;
}

// Display form of a path: bytes that are not UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool valid = len != 0 && i + len <= raw.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(raw[i + k]) & 0xc0) == 0x80;
    }
    if (valid && len > 1) {
      // Reject overlong forms, surrogates and values above U+10FFFF.
      std::uint32_t cp = c & (0x7f >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (raw[i + k] & 0x3f);
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[len] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
    }
    if (valid) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

std::optional<std::string> display(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  return display(*p);
}

}  // namespace

std::optional<std::filesystem::path> system_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> get_app_data_dir(const AppPathsConfig& config) {
  if (auto base = system_data_dir()) return *base / config.identifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> get_local_dir(const AppPathsConfig& config) {
  return get_app_data_dir(config);
}

std::optional<std::filesystem::path> get_shell_app_data_dir(const AppPathsConfig& config) {
  if (auto base = system_data_dir()) return *base / config.shell_identifier;
  return std::nullopt;
}

std::filesystem::path get_db_dir(const AppPathsConfig& config) {
  if (auto base = system_data_dir()) return *base / config.identifier / config.db_dir;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return (ec ? std::filesystem::path(".") : cwd) / config.fallback_dir / config.db_dir;
}

std::optional<std::filesystem::path> get_log_dir(const AppPathsConfig& config) {
  if (auto dir = get_app_data_dir(config)) return *dir / config.logs_dir;
  return std::nullopt;
}

std::filesystem::path get_cache_dir(const AppPathsConfig& config) {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / config.identifier;
  }
  if (auto home = home_dir()) return *home / ".cache" / config.identifier;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return (ec ? std::filesystem::path(".") : cwd) / config.fallback_dir;
}

std::filesystem::path get_app_temp_dir(const AppPathsConfig& config) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / config.app_name;
  }
  return std::filesystem::path("/tmp") /
         (std::string(config.app_name) + "-" + std::to_string(::getuid()));
}

PathInfo get_path_info(const AppPathsConfig& config) {
  PathInfo info;
  const auto base = system_data_dir();
  info.app_data_dir = display(get_app_data_dir(config));
  info.db_path = display(get_db_dir(config));
  info.log_path = display(get_log_dir(config));
  info.system_data_dir = display(base);
  info.system_local_data_dir = display(base);
  return info;
}

std::expected<std::filesystem::path, std::string> ensure_app_temp_dir(const AppPathsConfig& config) {
  const auto dir = get_app_temp_dir(config);
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a directory");
  if (st.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(dir.string() + " is open to other users");
  }
  return dir;
}

}  // namespace app_paths_core
