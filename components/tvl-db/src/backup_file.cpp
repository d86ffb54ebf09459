#include "tvl_db/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "tvl_models/record_key.h"

namespace tvl_db {
namespace {

DbError system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return DbError::file(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

BackupFileWriter::BackupFileWriter(std::filesystem::path path, std::filesystem::path temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

BackupFileWriter::BackupFileWriter(BackupFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

BackupFileWriter::~BackupFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

DbResult<BackupFileWriter> BackupFileWriter::open(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".";
  temporary += tvl_models::new_uuid();
  temporary += ".tmp";
  // O_EXCL: never write through a file or link someone placed there.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error("Cannot create", temporary, errno));
  BackupFileWriter writer(path, std::move(temporary), fd);
  // The mode given to open() is narrowed by the umask, never widened, but
  // make it exact all the same.
  if (::fchmod(fd, 0600) != 0) return std::unexpected(system_error("Cannot protect", writer.temporary_, errno));
  return writer;
}

DbResult<void> BackupFileWriter::append(std::string_view part) {
  std::size_t written = 0;
  while (written < part.size()) {
    const ssize_t n = ::write(fd_, part.data() + written, part.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("Cannot write", temporary_, errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

DbResult<void> BackupFileWriter::commit() {
  if (::fsync(fd_) != 0) return std::unexpected(system_error("Cannot sync", temporary_, errno));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(system_error("Cannot close", temporary_, errno));
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return std::unexpected(system_error("Cannot replace", path_, errno));
  }
  committed_ = true;
  // The new name is on disk only once the folder is: without this a crash
  // could leave the folder as it was, with neither file under `path`.
  std::filesystem::path folder = path_.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(system_error("Cannot open", folder, errno));
  const int synced = ::fsync(dir);
  const int sync_error = errno;
  ::close(dir);
  if (synced != 0) return std::unexpected(system_error("Cannot sync", folder, sync_error));
  return {};
}

DbResult<void> write_backup_file(const std::filesystem::path& path, std::string_view text) {
  auto file = BackupFileWriter::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->append(text); !written) return written;
  return file->commit();
}

}  // namespace tvl_db
