#pragma once

// The SFTP host's TCP connection: the name resolved by the system, then
// each of its addresses tried in turn (a "localhost" that gives ::1 first
// still reaches a server listening on 127.0.0.1), each within the time-out.

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace tavrel_lib::image_host::detail {

// A connected, blocking socket, or "Resolve SFTP host failed: ...", "SFTP
// host not found" or "Connect SFTP failed: ..." (the last address's error).
std::expected<int, std::string> connect_sftp_socket(const std::string& host, std::uint16_t port,
                                                    std::chrono::milliseconds timeout);

// The addresses of one resolution, tried in order.
std::expected<int, std::string> connect_any(const addrinfo* addresses,
                                            std::chrono::milliseconds timeout);

}  // namespace tavrel_lib::image_host::detail
