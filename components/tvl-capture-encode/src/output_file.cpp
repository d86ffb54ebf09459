#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tvl_capture_encode::detail {
namespace {

constexpr std::size_t kBuffer = 64 * 1024;

std::filesystem::path temp_name(const std::filesystem::path& path, std::uint64_t salt) {
  // Hidden and beside the final name: the rename stays on one file system.
  std::filesystem::path temp = path;
  temp.replace_filename(fmt::format(".{}.{:016x}.part", path.filename().string(), salt));
  return temp;
}

}  // namespace

std::string system_text(int error) { return std::system_category().message(error); }

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t salt = (std::uint64_t{random()} << 32) ^ random();
    auto temp = temp_name(path, salt);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return OutputFile(path, std::move(temp), fd, kBuffer);
    if (errno != EEXIST || attempt >= 8) return std::unexpected(system_text(errno));
  }
}

OutputFile::OutputFile(std::filesystem::path final_path, std::filesystem::path temp_path, int fd,
                       std::size_t buffer)
    : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)), fd_(fd), buffer_(buffer) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(other.used_),
      error_(std::move(other.error_)) {
  other.temp_path_.clear();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

bool OutputFile::flush() {
  if (!error_.empty()) return false;
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = system_text(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (!error_.empty()) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    if (used_ == buffer_.size() && !flush()) return false;
    const std::size_t take = std::min(size, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes, take);
    used_ += take;
    bytes += take;
    size -= take;
  }
  return true;
}

std::expected<void, std::string> OutputFile::commit() {
  if (!flush()) return std::unexpected(error_);
  // Synced before the rename: a crash must not leave an empty file under
  // the final name.
  if (::fsync(fd_) != 0) return std::unexpected(system_text(errno));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return std::unexpected(system_text(errno));
  temp_path_.clear();
  return {};
}

}  // namespace tvl_capture_encode::detail
