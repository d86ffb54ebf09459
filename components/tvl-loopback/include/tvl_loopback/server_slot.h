#pragma once

// The one running server of a kind (the local API, the MCP server), replaced
// whole when its settings change. Safe from any thread: whole replacements
// run one at a time, so two that overlap leave exactly one server, and no
// replacement can record a server another one then loses track of while it
// still holds its port.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tvl_loopback/loopback_server.h"

namespace tvl_loopback {

class ServerSlot {
 public:
  // What a replacement asks for: a server on `port`, or none when it is not
  // enabled or the port is 0.
  struct Wanted {
    bool enabled = false;
    std::uint16_t port = 0;
  };

  // Every server started here guards itself as `options` say; a
  // replacement waits `drain` for the old one's connections.
  ServerSlot(ServerOptions options, std::chrono::milliseconds drain);
  // Stops the server without waiting for its connections.
  ~ServerSlot();
  ServerSlot(const ServerSlot&) = delete;
  ServerSlot& operator=(const ServerSlot&) = delete;

  // In its turn: asks `wanted` what to run, stops the running server (see
  // LoopbackServer::stop), then starts the one asked for with the handler
  // `make` gives. Answers the port it listens on (none when none was
  // asked for), or the system's text when the port cannot be bound (then
  // none runs).
  std::expected<std::optional<std::uint16_t>, std::string> replace(
      const std::function<Wanted()>& wanted, const std::function<std::shared_ptr<const RequestHandler>()>& make);

  // The port of the server that listens now; none when none does.
  std::optional<std::uint16_t> port() const;
  // The connections it serves now; 0 when no server listens.
  std::size_t open_connections() const;

 private:
  ServerOptions options_;
  std::chrono::milliseconds drain_;
  mutable std::mutex mutex_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace tvl_loopback
