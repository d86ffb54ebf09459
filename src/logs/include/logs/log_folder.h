#pragma once

// The program's one log folder: where it is, packing its logs into a ZIP
// archive, and the errors pages report, appended to "panic.log" there.
// Every operation touches the disk: call it off the main loop.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace logs {

// The program's one log folder.
std::filesystem::path log_dir();

// Writes "logs_<local %Y%m%d_%H%M%S>.zip" into `log_dir` holding every
// regular file of the folder itself whose extension is "log" or whose name
// is "panic.log", sorted by path, each under its file name. The archive's
// path, or the failed step ("log dir does not exist: ", "failed to create
// zip: ", "failed to read log dir: ", "failed to read <path>: ", "zip
// start_file failed: ", "zip write failed: ", "zip finish failed: ")
// followed by the cause.
std::expected<std::filesystem::path, std::string> export_logs(const std::filesystem::path& log_dir);

// Appends "\n=== FRONTEND ERROR at <local %Y-%m-%d %H:%M:%S.mmm> ===\n",
// `error` and "\n" to "panic.log" in `log_dir`, creating both when
// missing. Fails with the system's error text.
std::expected<void, std::string> write_frontend_error(const std::filesystem::path& log_dir,
                                                      std::string_view error);

}  // namespace logs
