#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "orvane_utils/log.h"

namespace shell {
namespace {

constexpr std::string_view kSingleInstanceTarget = "shell::single_instance";
// A hand-over is a few arguments; anything larger is not one of ours.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr char kAck[] = "ok";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer shuts down its side, up to `limit` bytes, waiting at
// most `timeout` for each chunk.
std::optional<std::string> read_all(int fd, std::size_t limit, int timeout_ms) {
  std::string data;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
}

// cwd NUL arg0 NUL arg1 NUL …
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out = cwd;
  out.push_back('\0');
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<SecondInstance> decode(const std::string& data) {
  if (data.empty() || data.back() != '\0') return std::nullopt;
  SecondInstance msg;
  std::size_t start = 0;
  bool first = true;
  while (start < data.size()) {
    const std::size_t end = data.find('\0', start);
    std::string field = data.substr(start, end - start);
    if (first) {
      msg.cwd = std::move(field);
      first = false;
    } else {
      msg.args.push_back(std::move(field));
    }
    start = end + 1;
  }
  return msg;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path socket_path)
    : socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

std::expected<SingleInstance::Outcome, std::string> SingleInstance::acquire(
    const std::vector<std::string>& args, const std::string& cwd, Handler on_second) {
  const auto lock_path = socket_path_.string() + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return std::unexpected(errno_text("cannot open the instance lock"));

  // The lock is held for the life of the first instance, so whoever fails to
  // take it knows a first instance is running, even if its socket is not
  // listening yet.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock the instance lock"));
    ::close(lock_fd_);
    lock_fd_ = -1;
    auto handed = hand_over(args, cwd);
    if (!handed) return std::unexpected(handed.error());
    return Outcome::HandedOver;
  }

  auto addr = socket_address(socket_path_);
  if (!addr) return std::unexpected(addr.error());
  // A socket left by an instance that crashed: we hold the lock, so it is stale.
  ::unlink(socket_path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return std::unexpected(errno_text("cannot create the instance socket"));
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(errno_text("cannot bind the instance socket"));
  }
  ::chmod(socket_path_.c_str(), 0600);
  if (::listen(listen_fd_, 8) != 0) return std::unexpected(errno_text("cannot listen"));
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) return std::unexpected(errno_text("cannot create an eventfd"));
  on_second_ = std::move(on_second);
  listener_ = std::thread([this] { serve(); });
  return Outcome::Primary;
}

std::expected<void, std::string> SingleInstance::hand_over(const std::vector<std::string>& args,
                                                           const std::string& cwd) {
  auto addr = socket_address(socket_path_);
  if (!addr) return std::unexpected(addr.error());
  // The first instance may hold the lock a moment before it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("cannot create a socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      const std::string msg = encode(args, cwd);
      const bool sent = write_all(fd, msg.data(), msg.size()) && ::shutdown(fd, SHUT_WR) == 0;
      const auto ack = sent ? read_all(fd, 16, 5000) : std::nullopt;
      ::close(fd);
      if (ack && *ack == kAck) return {};
      return std::unexpected(std::string("the running instance did not take the arguments"));
    }
    const int err = errno;
    ::close(fd);
    if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
      errno = err;
      return std::unexpected(errno_text("cannot reach the running instance"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SingleInstance::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      orvane_utils::log::error(kSingleInstanceTarget, "[SingleInstance] poll failed: {}", std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only this user's own processes may hand us arguments.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      orvane_utils::log::warn(kSingleInstanceTarget, "[SingleInstance] refused a connection from another user");
      ::close(fd);
      continue;
    }
    const auto data = read_all(fd, kMaxMessage, 5000);
    std::optional<SecondInstance> msg = data ? decode(*data) : std::nullopt;
    if (!msg) {
      orvane_utils::log::warn(kSingleInstanceTarget, "[SingleInstance] ignored a malformed hand-over");
      ::close(fd);
      continue;
    }
    write_all(fd, kAck, sizeof kAck - 1);
    ::close(fd);
    orvane_utils::log::info(kSingleInstanceTarget, "[SingleInstance] second start handed over {} argument(s)",
                            msg->args.size());
    if (on_second_) on_second_(std::move(*msg));
  }
}

}  // namespace shell
