#include "orvane_utils/private_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvane_utils::private_files {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

}  // namespace

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  // Walk up to the first folder that exists, then make the rest downwards.
  auto start = dir.lexically_normal();
  if (!start.has_filename() && start.has_relative_path()) start = start.parent_path();  // "a/b/"
  std::vector<std::filesystem::path> missing;
  for (auto p = start; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(p.string() + " is not a folder");
      break;
    }
    // ENOTDIR: something above is a file; the walk up names it.
    if (errno != ENOENT && errno != ENOTDIR)
      return std::unexpected(failure("cannot create", dir, errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateDirMode) != 0) {
      const int error = errno;
      struct stat st{};
      // Another process may have made it in the meantime; theirs stands.
      if (error == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(failure("cannot create", *it, error));
    }
    // mkdir's mode is narrowed by the umask; a umask such as 0277 would
    // leave a folder its owner cannot write.
    if (::chmod(it->c_str(), kPrivateDirMode) != 0) {
      return std::unexpected(failure("cannot set the mode of", *it, errno));
    }
  }
  return {};
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(failure("cannot create", dir, errno));
  if (st.st_uid != ::geteuid() || (st.st_mode & 0077) == 0) return {};
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    return std::unexpected(failure("cannot set the mode of", dir, errno));
  }
  return {};
}

std::expected<void, std::string> ensure_file_mode(const std::filesystem::path& file, mode_t mode) {
  // O_EXCL: only a file this call created gets its mode without a look.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd >= 0) {
    const bool set = ::fchmod(fd, mode) == 0;
    const int error = errno;
    ::close(fd);
    if (!set) return std::unexpected(failure("cannot set the mode of", file, error));
    return {};
  }
  if (errno != EEXIST) return std::unexpected(failure("cannot create", file, errno));
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(failure("cannot create", file, errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) == mode) return {};
  if (::chmod(file.c_str(), mode) != 0) {
    return std::unexpected(failure("cannot set the mode of", file, errno));
  }
  return {};
}

std::expected<void, std::string> ensure_private_file(const std::filesystem::path& file) {
  if (file.has_parent_path()) {
    if (auto dir = ensure_private_dir(file.parent_path()); !dir) return dir;
  }
  return ensure_file_mode(file, kPrivateFileMode);
}

}  // namespace orvane_utils::private_files
