#pragma once

// Writing a backup document to a file of its own. The document carries the
// settings with their credentials, so the file is readable by its owner
// only.

#include <filesystem>
#include <string_view>

#include "tvl_db/error.h"

namespace tvl_db {

// Writes `text` to `path` with mode 0600 whatever the process's umask:
// into a new temporary file beside it, synced, then renamed over `path` and
// the folder synced, so a reader never sees half a document, a crash leaves
// the old one, and once done the new one survives a crash.
// Fails with File carrying the system's error text; nothing is left
// behind then, unless only the folder's sync failed. Safe from any thread for different paths.
DbResult<void> write_backup_file(const std::filesystem::path& path, std::string_view text);

// The same for a document that arrives in parts, so that it is never held
// whole: `open` makes the temporary file, `append` adds each part, `commit`
// syncs it, renames it over `path` and syncs the folder. A file not committed (an error, or
// the writer gone first) is removed and `path` keeps what it held. Errors
// as above. One thread at a time.
class BackupFileWriter {
 public:
  static DbResult<BackupFileWriter> open(const std::filesystem::path& path);

  BackupFileWriter(BackupFileWriter&& other) noexcept;
  BackupFileWriter& operator=(BackupFileWriter&&) = delete;
  BackupFileWriter(const BackupFileWriter&) = delete;
  BackupFileWriter& operator=(const BackupFileWriter&) = delete;
  ~BackupFileWriter();

  DbResult<void> append(std::string_view part);
  // Once, after the last part; after it the writer holds nothing.
  DbResult<void> commit();

 private:
  BackupFileWriter(std::filesystem::path path, std::filesystem::path temporary, int fd);

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace tvl_db
