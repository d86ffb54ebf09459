#pragma once

// The program's one log folder: where it is, packing its logs into a ZIP
// archive, and the errors pages report, appended to "panic.log" there.
// Every operation touches the disk: call it off the main loop.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::logs {

// The program's one log folder.
std::filesystem::path log_dir();

// Writes "logs_<local %Y%m%d_%H%M%S>.zip" into `log_dir` holding every
// regular file of the folder itself whose extension is "log" or whose name
// is "panic.log", sorted by path, each under its file name. The archive's
// path, or the failed step ("log dir does not exist: ", "failed to create
// zip: ", "failed to read log dir: ", "failed to read <path>: ", "zip
// start_file failed: ", "zip write failed: ", "zip finish failed: ")
// followed by the cause.
// Each file is streamed in as it is when opened, so exporting costs a
// fixed amount of memory whatever the size of the logs. On a failure after
// the archive was created it is left in place, holding the entries
// completed before the failure.
std::expected<std::filesystem::path, std::string> export_logs(const std::filesystem::path& log_dir);

// The paths that `export_logs` packs, in its order, or "failed to read log
// dir: " and the system's reason.
std::expected<std::vector<std::filesystem::path>, std::string> collect_log_files(
    const std::filesystem::path& log_dir);

// Longest error text a page's report keeps, in bytes.
inline constexpr std::size_t kFrontendErrorLimit = 64 * 1024;

// Appends "\n=== FRONTEND ERROR at <local %Y-%m-%d %H:%M:%S.mmm> ===\n",
// `error` and "\n" to "panic.log" in `log_dir` with one write, creating
// both when missing. An error longer than `kFrontendErrorLimit` bytes keeps
// its first characters that fit in it. Fails with the system's error text.
std::expected<void, std::string> write_frontend_error(const std::filesystem::path& log_dir,
                                                      std::string_view error);

}  // namespace tavrel_lib::logs
