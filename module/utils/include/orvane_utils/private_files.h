#pragma once

// Folders and files that belong to the user alone. Their modes are set,
// never inherited from the umask: a umask of 000 must not leave the data
// folder, the logs or the login entry writable by other local users. Each
// call is a few system calls and safe from any thread; none changes the
// process's umask.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace orvane_utils::private_files {

inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `dir` and every missing folder above it with mode 0700. Folders
// that already exist keep their mode, whoever made them. Fails with
// "cannot create <path>: <reason>" or "<path> is not a folder".
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// For the program's own folders (data, logs, temporary files): as
// `create_private_dirs`, then takes the group and other bits off `dir`
// itself when the current user owns it. Never widens a mode.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Creates `file` with exactly `mode`, or sets an existing regular file of
// the current user to `mode`; opening it afterwards keeps that mode. Only
// for files the program owns, never for a target the user chose. Fails
// with "cannot create <path>: <reason>" or "cannot set the mode of <path>:
// <reason>".
std::expected<void, std::string> ensure_file_mode(const std::filesystem::path& file, mode_t mode);

// `ensure_private_dir` on the file's folder, then `ensure_file_mode` with
// 0600: where the program keeps logs, keys and the like.
std::expected<void, std::string> ensure_private_file(const std::filesystem::path& file);

}  // namespace orvane_utils::private_files
