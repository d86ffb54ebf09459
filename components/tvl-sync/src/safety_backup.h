#pragma once

// The copies of the library a download keeps before it replaces it, in the
// data folder: "tavrel-safety-<UTC %Y%m%d-%H%M%S>[-<n>].json", readable by
// the owner only.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "tvl_sync/error.h"

namespace tvl_db {
class Database;
}

namespace tvl_sync::safety_backup {

// Writes the library with the whole clipboard history (its settings without
// credentials: a restore never applies them) under a name no other file
// holds; a second one in the same second gets "-2", "-3", ... Errors: Io
// (the folder or the file cannot be written), Database.
SyncResult<std::filesystem::path> write(tvl_db::Database& db, const std::filesystem::path& dir, std::int64_t now);

// Writes the library again over the safety back-up at `path`, for a library
// that changed after it was written; on any error `path` keeps the older
// copy whole. Errors as `write`'s.
SyncResult<void> rewrite(tvl_db::Database& db, const std::filesystem::path& path);

// Removes all but the newest `keep` of them. Other files, folders and
// links of such names are never touched; a file that cannot be removed
// stays.
void prune(const std::filesystem::path& dir, std::size_t keep);

}  // namespace tvl_sync::safety_backup
