#pragma once

// Writing a backup document to a file of its own. The document carries the
// settings with their credentials, so the file is readable by its owner
// only.

#include <filesystem>
#include <string_view>

#include "tvl_db/database.h"

namespace tvl_db {

// Writes `text` to `path` with mode 0600 whatever the process's umask:
// into a new temporary file beside it, synced, then renamed over `path`, so
// a reader never sees half a document and a crash leaves the old one.
// Fails with Store carrying the system's error text; nothing is left
// behind then. Safe from any thread for different paths.
DbResult<void> write_backup_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tvl_db
