#include "sftp_connect.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "os_error.h"

namespace tavrel_lib::image_host::detail {
namespace {

// One address within the time-out: 0 and the socket, or the error number.
std::pair<int, int> connect_one(const addrinfo& address, std::chrono::milliseconds timeout) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address.ai_protocol);
  if (fd < 0) return {errno, -1};
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd wait{.fd = fd, .events = POLLOUT, .revents = 0};
      int ready = 0;
      do {
        ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
      } while (ready < 0 && errno == EINTR);
      socklen_t size = sizeof error;
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    return {error, -1};
  }
  // The SSH layer reads and writes blocking, within the socket's time-outs.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {0, fd};
}

}  // namespace

std::expected<int, std::string> connect_any(const addrinfo* addresses,
                                            std::chrono::milliseconds timeout) {
  if (addresses == nullptr) return std::unexpected(std::string("SFTP host not found"));
  int last_error = 0;
  for (const addrinfo* at = addresses; at != nullptr; at = at->ai_next) {
    const auto [error, fd] = connect_one(*at, timeout);
    if (error == 0) return fd;
    last_error = error;
  }
  return std::unexpected("Connect SFTP failed: " + errno_text(last_error));
}

std::expected<int, std::string> connect_sftp_socket(const std::string& host, std::uint16_t port,
                                                    std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? errno_text(errno) : std::string(gai_strerror(rc));
    return std::unexpected("Resolve SFTP host failed: " + reason);
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  return connect_any(found, timeout);
}

}  // namespace tavrel_lib::image_host::detail
