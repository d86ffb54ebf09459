#pragma once

// Which user a TCP peer on this machine is, asked of the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) by the connection's exact address pair.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

namespace tvl_loopback {

// One socket to the kernel, kept for every lookup: a flood of connections
// costs one question each, not a socket each. Not thread-safe.
class PeerUsers {
 public:
  PeerUsers() = default;
  ~PeerUsers();
  PeerUsers(const PeerUsers&) = delete;
  PeerUsers& operator=(const PeerUsers&) = delete;

  // The owner of the socket at `peer` that is connected to `local` (an
  // accepted connection's remote and local addresses). Fails with the
  // reason when the kernel cannot tell: the socket has gone, the interface
  // is not there, or no answer names that socket. Blocks for at most a
  // second.
  std::expected<uid_t, std::string> owner(const sockaddr_in& peer, const sockaddr_in& local);

 private:
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace tvl_loopback
