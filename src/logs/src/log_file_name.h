#pragma once

#include <filesystem>

namespace tavrel_lib::logs {

// Whether a folder entry is named as a log file: its extension is exactly
// "log" (case counts; ".log" alone is a hidden name without one).
inline bool has_log_extension(const std::filesystem::path& path) { return path.extension() == ".log"; }

}  // namespace tavrel_lib::logs
