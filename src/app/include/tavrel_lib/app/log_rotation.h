#pragma once

// Start-up rotation of the log file: the file is checked once, before the
// sink opens it, and never again while the process runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrel_lib::app::log_rotation {

inline constexpr std::uintmax_t kMaxLogBytes = 5'000'000;

// When `dir`/`name`.log is larger than `limit` bytes, renames it to
// `name`_YYYY-MM-DD_HH-MM-SS.log (UTC time `now`), first moving an existing
// file of that dated name aside by appending ".bak". Old files are kept.
// Returns the dated path when the file was rotated, none otherwise
// (including when a rename fails: the sink then appends to the old file).
std::optional<std::filesystem::path> rotate_at_start(const std::filesystem::path& dir, const std::string& name,
                                                     std::chrono::system_clock::time_point now,
                                                     std::uintmax_t limit = kMaxLogBytes);

}  // namespace tavrel_lib::app::log_rotation
