#pragma once

// Which file the process-wide log sink (orvane_utils/log.h) writes into.

#include <filesystem>

namespace orvane_utils::log {

// True when `path` itself (a symbolic link is not followed) is the file the
// sink writes into, whatever its name now: removing it would send every
// later line into a file no one can find. Safe from any thread.
bool writes_into(const std::filesystem::path& path);

}  // namespace orvane_utils::log
