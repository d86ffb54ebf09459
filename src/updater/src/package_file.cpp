// Verified packages on disk: kept in the download folder, or put in place
// of the installed program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "tavrel_lib/updater/updater.h"

namespace tavrel_lib::updater {
namespace {

std::expected<void, std::string> write_file_atomically(const std::string& bytes,
                                                       const std::filesystem::path& target,
                                                       mode_t mode) {
  // Appended, not `"." + name`: GCC 12 warns falsely on that form.
  std::string name = ".";
  name += target.filename().string();
  name += ".new";
  const auto staged = target.parent_path() / name;
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    return std::unexpected("could not write " + staged.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so a crash leaves the old file or the whole
  // new one, never a torn one.
  const bool written = done == bytes.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  std::error_code ec;
  if (!written) {
    std::filesystem::remove(staged, ec);
    return std::unexpected("could not write " + staged.string() + ": " + std::strerror(saved));
  }
  std::filesystem::rename(staged, target, ec);
  if (ec) {
    const std::string why = ec.message();
    std::filesystem::remove(staged, ec);
    return std::unexpected("could not replace " + target.string() + ": " + why);
  }
  return {};
}

std::string package_file_name(std::string_view version) {
  std::string name = "tavrel_update_";
  // The version comes from the feed: only plain characters reach the name.
  for (const char c : version) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
    name += plain ? c : '_';
  }
  return name + ".pkg";
}

}  // namespace

std::expected<void, std::string> Updater::install(const std::string& bytes) const {
  if (config_.install_path.empty())
    return std::unexpected(std::string("the installed program could not be found"));
  return write_file_atomically(bytes, config_.install_path, 0755);
}

std::expected<std::filesystem::path, std::string> Updater::save(const Release& release,
                                                                const std::string& bytes) const {
  std::error_code ec;
  std::filesystem::create_directories(config_.download_dir, ec);
  const auto path = config_.download_dir / package_file_name(release.version);
  if (auto written = write_file_atomically(bytes, path, 0600); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

}  // namespace tavrel_lib::updater
