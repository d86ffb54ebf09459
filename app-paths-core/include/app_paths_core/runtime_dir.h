#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_paths_core {

// The per-user folder for the program's temporary files and sockets:
// "$XDG_RUNTIME_DIR/<app_name>" when that variable names an absolute path,
// else "/tmp/<app_name>-<uid>". Created with mode 0700 when missing. An
// existing folder is accepted only when it is a real directory (not a
// symbolic link) owned by this user with no access for others; otherwise, or
// when it cannot be created, the error text says why.
std::expected<std::filesystem::path, std::string> ensure_user_runtime_dir(std::string_view app_name);

// Where `ensure_user_runtime_dir` puts the folder, without touching the disk.
std::filesystem::path user_runtime_dir(std::string_view app_name);

}  // namespace app_paths_core
