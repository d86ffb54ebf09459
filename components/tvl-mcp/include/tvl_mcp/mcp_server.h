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
#include <memory>

#include "tvl_loopback/loopback_server.h"
#include "tvl_loopback/settings_server.h"
#include "tvl_mcp/host.h"
#include "tvl_models/config.h"

namespace tvl_db {
class Database;
}

namespace tvl_mcp {

inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kKeepAliveEvery{30};
// How long a restart waits for the old server's requests to be answered
// before it closes their connections; open event streams end at once.
inline constexpr std::chrono::seconds kDrainLimit{5};

// Why a server did not start: its text is "MCP server could not listen on
// 127.0.0.1:<port>: <reason>".
using tvl_loopback::ListenError;

// Holds at most one running server, run from `mcpServerEnabled` and
// `mcpServerPort` (tvl_loopback/settings_server.h): settings that cannot be
// read at the start are logged ("[MCP] get_config failed: …, skipping"), a
// replacement stops the running server (event streams closed, requests in
// progress answered for at most `kDrainLimit`), and a port that cannot be
// bound is logged ("[MCP] bind 127.0.0.1:<port> failed: …") and answered
// as the error; no server runs then.
class McpServer : public tvl_loopback::SettingsServerOf<tvl_db::Database, tvl_models::Config> {
 public:
  // Every server it starts guards itself as `options` say (its log tag,
  // HTTP/2 and body limit are the MCP server's own), and runs its tools
  // with `host`; none: the stand-by `hooks::NoopHost`.
  McpServer(tvl_loopback::ServerOptions options, std::shared_ptr<hooks::McpHost> host);
};

}  // namespace tvl_mcp
