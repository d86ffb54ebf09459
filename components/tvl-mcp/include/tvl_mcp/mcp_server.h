#pragma once

// The MCP server and its life: started from the settings at start-up and
// replaced whenever a settings save changes `mcpServerEnabled` or
// `mcpServerPort`.
//
// It listens on 127.0.0.1 only, at `mcpServerPort` when `mcpServerEnabled`
// is set and the port is not 0, and speaks HTTP/1.1:
//   - POST "/mcp": one JSON-RPC request in a body of at most
//     `kMaxBodyBytes`, answered in the response (dispatcher.h); a body
//     that is not JSON, too long, or not a request is refused in plain
//     text (415, 413, 400, 422), a notification answered 202;
//   - GET "/sse": an event stream that names "/mcp" and then only keeps
//     itself alive, every 30 seconds on the server's clock;
//   - another method on these paths 405, any other path 404.
// It answers only programs of the user who runs this process, as every
// loopback server does (tvl_loopback/loopback_server.h, with its limits).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tvl_db/database.h"
#include "tvl_loopback/loopback_server.h"
#include "tvl_models/config.h"

namespace tvl_mcp {

inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kKeepAliveEvery{30};
// How long a restart waits for the old server's requests to be answered
// before it closes their connections; open event streams end at once.
inline constexpr std::chrono::seconds kDrainLimit{5};

// Why a server did not start: the port and the system's text.
struct ListenError {
  std::uint16_t port = 0;
  std::string reason;

  // "MCP server could not listen on 127.0.0.1:<port>: <reason>"
  std::string text() const;
};

// Holds at most one running server. Safe from any thread: whole restarts
// run one at a time, so restarts that overlap leave exactly one server.
// Every call blocks while the previous server drains.
class McpServer {
 public:
  // Every server it starts guards itself as `options` say (its log tag,
  // HTTP/2 and body limit are the MCP server's own).
  explicit McpServer(tvl_loopback::ServerOptions options = {});
  // Stops the server without waiting for its connections.
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Reads the stored settings and applies them as `reload_with_config`
  // does; settings that cannot be read are logged ("[MCP] get_config
  // failed: …, skipping") and start nothing.
  void start_if_enabled(const std::shared_ptr<tvl_db::Database>& db);

  // Stops the running server, if any (event streams closed, requests in
  // progress answered for at most `kDrainLimit`), then starts one on the
  // record's port when the record enables it. A port that cannot be bound
  // is logged ("[MCP] bind 127.0.0.1:<port> failed: …") and answered as
  // the error; no server runs then.
  std::expected<void, ListenError> reload_with_config(const std::shared_ptr<tvl_db::Database>& db,
                                                      const tvl_models::Config& config);

  // As `reload_with_config`, with the settings stored when this restart's
  // turn comes; `fallback` when they cannot be read. Saves that overlap
  // then leave the server the last stored record asks for.
  std::expected<void, ListenError> reload_with_stored_config(const std::shared_ptr<tvl_db::Database>& db,
                                                             const tvl_models::Config& fallback);

  // The port of the server that listens now; none when none does.
  std::optional<std::uint16_t> listening_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::expected<void, ListenError> replace(const std::shared_ptr<tvl_db::Database>& db,
                                           const std::function<tvl_models::Config()>& settings);
};

}  // namespace tvl_mcp
