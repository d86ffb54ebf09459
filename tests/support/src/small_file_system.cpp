#include "tvl_testing/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tvl_testing {
namespace {

constexpr const char* kFiller = "filler";

bool write_all(int fd, const char* text) {
  const std::size_t size = std::strlen(text);
  return ::write(fd, text, size) == static_cast<ssize_t>(size);
}

bool write_file(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  ::close(fd);
  return written;
}

// What the holder needs, prepared before the fork: the holder has only the
// forking thread, so it makes system calls and nothing that could wait on a
// lock another thread held.
struct HolderPlan {
  std::string mount_point;
  std::string options;
  std::string uid_map;
  std::string gid_map;
};

// Runs in the forked holder. Closes `report` without a word once the file
// system is mounted, or writes the reason to it; then waits to be killed.
[[noreturn]] void hold(int report, const HolderPlan& plan) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char* failed = nullptr;
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    failed = "cannot make a user and mount namespace";
  } else if (!write_file("/proc/self/uid_map", plan.uid_map.c_str()) ||
             !write_file("/proc/self/setgroups", "deny") ||
             !write_file("/proc/self/gid_map", plan.gid_map.c_str())) {
    failed = "cannot map the user into the new namespace";
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failed = "cannot make the mounts private";
  } else if (::mount("tmpfs", plan.mount_point.c_str(), "tmpfs", 0, plan.options.c_str()) != 0) {
    failed = "cannot mount a tmpfs";
  }
  if (failed != nullptr) {
    const int error = errno;
    write_all(report, failed);
    write_all(report, ": ");
    write_all(report, std::strerror(error));
    ::_exit(1);
  }
  ::close(report);
  while (true) ::pause();
}

}  // namespace

std::expected<std::unique_ptr<SmallFileSystem>, std::string> SmallFileSystem::mount(
    std::size_t bytes) {
  std::unique_ptr<SmallFileSystem> fs(new SmallFileSystem());
  const HolderPlan plan{
      fs->mount_point_.path().string(), "size=" + std::to_string(bytes) + ",mode=0700",
      "0 " + std::to_string(::getuid()) + " 1", "0 " + std::to_string(::getgid()) + " 1"};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  fs->holder_ = ::fork();
  if (fs->holder_ < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string("fork failed"));
  }
  if (fs->holder_ == 0) {
    ::close(report[0]);
    hold(report[1], plan);
  }
  ::close(report[1]);
  std::string failure;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(report[0], buffer, sizeof buffer)) > 0)
    failure.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  if (!failure.empty()) return std::unexpected(failure);
  fs->path_ = std::filesystem::path("/proc") / std::to_string(fs->holder_) / "root" /
              fs->mount_point_.path().relative_path();
  return fs;
}

SmallFileSystem::~SmallFileSystem() {
  if (holder_ > 0) {
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
  }
}

void SmallFileSystem::fill(std::size_t leave_free) {
  const auto filler = path_ / kFiller;
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + filler.string());
  const std::vector<char> block(4096, 'f');
  off_t size = ::lseek(fd, 0, SEEK_END);
  while (true) {
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written > 0) {
      size += written;
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    break;
  }
  const int error = errno;
  if (error != ENOSPC) {
    ::close(fd);
    throw std::runtime_error("filling " + filler.string() + " stopped with " +
                             std::strerror(error));
  }
  const off_t kept =
      size > static_cast<off_t>(leave_free) ? size - static_cast<off_t>(leave_free) : 0;
  const bool truncated = ::ftruncate(fd, kept) == 0;
  ::close(fd);
  if (!truncated) throw std::runtime_error("cannot shorten " + filler.string());
}

void SmallFileSystem::empty() {
  std::error_code ec;
  std::filesystem::remove(path_ / kFiller, ec);
}

}  // namespace tvl_testing
