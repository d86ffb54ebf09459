#pragma once

// Which user a TCP peer on this machine is, asked of the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) by the connection's exact address pair.

#include <netinet/in.h>
#include <sys/types.h>

#include <expected>
#include <string>

namespace tvl_local_api {

// The owner of the socket at `peer` that is connected to `local` (an
// accepted connection's remote and local addresses). Fails with the reason
// when the kernel cannot tell: the socket has gone, the interface is not
// there, or the answer names another socket. Blocks for at most a second.
std::expected<uid_t, std::string> tcp_peer_user(const sockaddr_in& peer, const sockaddr_in& local);

}  // namespace tvl_local_api
