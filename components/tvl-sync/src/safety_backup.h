#pragma once

// The copies of the library a download keeps before it replaces it, in the
// data folder: "tavrel-safety-<UTC %Y%m%d-%H%M%S>[-<n>].json", readable by
// the owner only.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "tvl_db/backup_file.h"
#include "tvl_sync/error.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync::safety_backup {

// Writes the library with the whole clipboard history (its settings without
// credentials: a restore never applies them) under a name no other file
// holds; a second one in the same second gets "-2", "-3", ... Errors: Io
// (the folder or the file cannot be written), Database.
SyncResult<std::filesystem::path> write(const SyncStore& db, const std::filesystem::path& dir,
                                        std::int64_t now);

// A safety back-up whose every part is written but which is not yet on
// disk for sure, nor under its name: `commit` makes it so. Gone, without a
// commit, it leaves nothing behind.
struct UnsyncedCopy {
  std::filesystem::path path;
  tvl_db::BackupFileWriter file;
};

// `write` but for the commit, which may then run on another thread while
// the caller goes on: a download reads the new library meanwhile, and
// replaces the old one only once the copy is committed.
SyncResult<UnsyncedCopy> write_unsynced(const SyncStore& db, const std::filesystem::path& dir,
                                        std::int64_t now);

// Writes the library again for `copy`'s name, for a library that changed
// after `copy` was written. Errors as `write`'s.
SyncResult<UnsyncedCopy> rewrite_unsynced(const SyncStore& db, const std::filesystem::path& path);

// Syncs `copy` and puts it under its name. Errors: Io.
SyncResult<void> commit(UnsyncedCopy& copy);

// Removes all but the newest `keep` of them. Other files, folders and
// links of such names are never touched; a file that cannot be removed
// stays.
void prune(const std::filesystem::path& dir, std::size_t keep);

}  // namespace tvl_sync::safety_backup
