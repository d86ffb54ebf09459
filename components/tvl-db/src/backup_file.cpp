#include "tvl_db/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tvl_models/record_key.h"

namespace tvl_db {
namespace {

DbError system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return DbError::store(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(path.c_str());
  }
};

}  // namespace

DbResult<void> write_backup_file(const std::filesystem::path& path, std::string_view text) {
  TempFile tmp;
  tmp.path = path;
  tmp.path += ".";
  tmp.path += tvl_models::new_uuid();
  tmp.path += ".tmp";
  // O_EXCL: never write through a file or link someone placed there.
  tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (tmp.fd < 0) {
    const int error = errno;
    tmp.keep = true;  // not ours to remove
    return std::unexpected(system_error("Cannot create", tmp.path, error));
  }
  // The mode given to open() is narrowed by the umask, never widened, but
  // make it exact all the same.
  if (::fchmod(tmp.fd, 0600) != 0)
    return std::unexpected(system_error("Cannot protect", tmp.path, errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(tmp.fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("Cannot write", tmp.path, errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(tmp.fd) != 0) return std::unexpected(system_error("Cannot sync", tmp.path, errno));
  if (::close(tmp.fd) != 0) {
    tmp.fd = -1;
    return std::unexpected(system_error("Cannot close", tmp.path, errno));
  }
  tmp.fd = -1;
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
    return std::unexpected(system_error("Cannot replace", path, errno));
  }
  tmp.keep = true;
  return {};
}

}  // namespace tvl_db
