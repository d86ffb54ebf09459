#pragma once

// The MCP methods: one JSON-RPC request in, at most one answer out.
// "ping", "initialize", "tools/list" and "tools/call" are served; a tool
// call runs the six tools of the desktop and text recognition here, through
// the installed host (host.h), and every other tool through
// `execute_tool`. A tool that runs and fails is an answer whose content
// says `isError`; only a call without a name, arguments that do not read
// and a tool that does not exist are JSON-RPC errors (-32602), and an
// unknown method is -32601.
//
// Keeps nothing between calls: safe from several threads at once, each
// call blocking its own until its tool is done. A host call that typing or
// the selection needs is given `kHostJobLimit`; one that takes longer is
// answered as failed and left to end on its own thread.

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_mcp/jsonrpc.h"

namespace tvl_mcp {

inline constexpr std::string_view kProtocolVersion = "2025-03-26";
inline constexpr std::string_view kServerName = "tavrel";
inline constexpr std::chrono::seconds kHostJobLimit{30};

// The answer to `request`; none for a notification (no `id`, or a null
// one), for which nothing at all runs.
std::optional<JsonRpcResponse> handle_jsonrpc(tvl_db::Database& db, JsonRpcRequest request);

// The content of a tool that failed with `message`:
//   {"content":[{"text":<message>,"type":"text"}],"isError":true}
nlohmann::json tool_error_content(std::string_view message);

}  // namespace tvl_mcp
