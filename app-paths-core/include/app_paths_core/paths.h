#pragma once

// Where the application keeps its files. Every helper takes the one
// constant `AppPathsConfig`; none of them creates a directory except
// `ensure_app_temp_dir`. Safe from any thread: each call reads the
// environment afresh.
//
// On Linux the system data directory is $XDG_DATA_HOME (an absolute path),
// else ~/.local/share; it is unknown when neither can be determined. The
// application temporary directory is a per-user folder that only its owner
// may enter: $XDG_RUNTIME_DIR/<app_name>, else /tmp/<app_name>-<uid>.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_paths_core {

struct AppPathsConfig {
  std::string_view identifier = "com.tavrel";
  std::string_view shell_identifier = "com.tavrel.pro";
  std::string_view app_name = "tavrel";
  std::string_view captures_dir = "captures";
  std::string_view db_dir = "db";
  std::string_view logs_dir = "logs";
  std::string_view fallback_dir = "tavrel";
};

// The paths as the front end shows them; null where the system data
// directory is unknown.
struct PathInfo {
  std::optional<std::string> app_data_dir;
  std::string db_path;
  std::optional<std::string> log_path;
  std::optional<std::string> system_data_dir;
  std::optional<std::string> system_local_data_dir;
  std::string os = "linux";
};

std::optional<std::filesystem::path> system_data_dir();

std::optional<std::filesystem::path> get_app_data_dir(const AppPathsConfig& config);
// The same directory as `get_app_data_dir`.
std::optional<std::filesystem::path> get_local_dir(const AppPathsConfig& config);
std::optional<std::filesystem::path> get_shell_app_data_dir(const AppPathsConfig& config);
// Never absent: "./<fallback_dir>/<db_dir>" made absolute against the
// working directory when the system data directory is unknown.
std::filesystem::path get_db_dir(const AppPathsConfig& config);
std::optional<std::filesystem::path> get_log_dir(const AppPathsConfig& config);
// "$XDG_CACHE_HOME/<identifier>" (an absolute $XDG_CACHE_HOME), else
// "~/.cache/<identifier>"; without a home, "./<fallback_dir>" made absolute
// against the working directory.
std::filesystem::path get_cache_dir(const AppPathsConfig& config);
std::filesystem::path get_app_temp_dir(const AppPathsConfig& config);
PathInfo get_path_info(const AppPathsConfig& config);

// Creates the application temporary directory with mode 0700 when missing.
// An existing one is accepted only when it is a real directory (not a
// symbolic link) owned by this user; access for others is removed. A shared
// parent such as /tmp lets anyone create the name first, hence the checks.
// The error text says what is wrong.
std::expected<std::filesystem::path, std::string> ensure_app_temp_dir(const AppPathsConfig& config);

}  // namespace app_paths_core
