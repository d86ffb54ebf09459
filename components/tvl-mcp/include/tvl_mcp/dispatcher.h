#pragma once

// The MCP methods: one JSON-RPC request in, at most one answer out.
// "ping", "initialize", "tools/list" and "tools/call" are served; a tool
// call runs any of the 25 tools, the six of the desktop and text
// recognition as well as the library's (execute_tool.h), each through the
// host it is handed (host.h), which also names the program's version. A
// tool that runs and fails is an answer whose content
// says `isError`; only a call without a name, arguments that do not read
// and a tool that does not exist are JSON-RPC errors (-32602), and an
// unknown method is -32601.
//
// Keeps nothing between calls: safe from several threads at once, each
// call blocking its own until its tool is done. A host call that typing or
// the selection needs is given `kHostJobLimit`; one that takes longer is
// answered as failed and left to end on its own thread.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tvl_db/upkeep.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/jsonrpc.h"
#include "tvl_mcp/tool_store.h"

namespace tvl_mcp {

inline constexpr std::string_view kProtocolVersion = "2025-03-26";
inline constexpr std::string_view kServerName = "tavrel";
inline constexpr std::chrono::seconds kHostJobLimit{30};

// The answer to `request`, its tools run with `host` (never null); none
// for a notification (no `id`, or a null one), for which nothing at all
// runs.
std::optional<JsonRpcResponse> handle_jsonrpc(ToolStore store, const std::shared_ptr<hooks::McpHost>& host,
                                              JsonRpcRequest request);

// A response written out, for a server to send: `head`, then `shared`,
// which every request that gets the same result shares (the tool list, a
// kept tool reply) and none copies. Nothing at all for a notification.
struct WrittenResponse {
  std::string head;
  std::shared_ptr<const std::string> shared;

  bool empty() const { return head.empty() && !shared; }
  // The bytes in one string: a copy, for checks.
  std::string text() const { return shared ? head + *shared : head; }
};

// The answers of `handle_jsonrpc`, written, for a server that answers many
// requests: the tool list is written once for the program's catalogue, and
// the reply of a tool that only reads the library (listing, searching and
// reading snippets, groups and plug-ins) is kept for a state of the
// library and account, by the tool's name and arguments, and sent as it was
// made while the store has taken no write and the account is the same.
// At most `kMostReplies` replies and `kMostReplyBytes` bytes are kept (a
// larger one not at all); only a successful reply is. Every call answers
// the same bytes `write_response(*handle_jsonrpc(...))` would. Safe from
// several threads at once.
class ServerReplies {
 public:
  static constexpr std::size_t kMostReplies = 64;
  static constexpr std::size_t kMostReplyBytes = std::size_t{1} << 20;

  // Over a handle that is the tools' concerns and the store's upkeep
  // (tvl_db::Database), which it keeps open while it lives; `host` is
  // never null.
  template <class Store>
    requires std::derived_from<Store, tvl_db::Upkeep> && std::constructible_from<ToolStore, Store&>
  ServerReplies(std::shared_ptr<Store> store, std::shared_ptr<hooks::McpHost> host)
      : ServerReplies(ToolStore(*store), *store, store, std::move(host)) {}
  ~ServerReplies();
  ServerReplies(const ServerReplies&) = delete;
  ServerReplies& operator=(const ServerReplies&) = delete;

  // The answer to `request`, running its tool if it must.
  WrittenResponse answer(JsonRpcRequest request) const;
  // The same where no tool must run for it: any method but "tools/call",
  // and a call whose reply is kept. None for a call that must run its
  // tool, which `answer` runs.
  std::optional<WrittenResponse> answer_quickly(const JsonRpcRequest& request) const;

  struct Kept;

 private:
  ServerReplies(ToolStore tools, const tvl_db::Upkeep& upkeep, std::shared_ptr<const void> owner,
                std::shared_ptr<hooks::McpHost> host);

  std::shared_ptr<const void> owner_;
  ToolStore tools_;
  // Whether a kept reply is still current: the store's write count.
  const tvl_db::Upkeep& upkeep_;
  std::shared_ptr<hooks::McpHost> host_;
  std::unique_ptr<Kept> kept_;
};

// The content of a tool that failed with `message`:
//   {"content":[{"text":<message>,"type":"text"}],"isError":true}
nlohmann::json tool_error_content(std::string_view message);

}  // namespace tvl_mcp
