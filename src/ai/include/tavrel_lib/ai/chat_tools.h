#pragma once

// The application's own tools as the chat's model may call them: the
// fourteen offered definitions, the runner of one call (which answers a
// group that already exists instead of making a second), the short detail
// a page shows for a finished call, and the per-request cache through
// which a call repeated with the same arguments is answered without
// running again.
//
// What a tool creates is stored as any other change: code in a snippet or
// plug-in a model made runs only once the user has saved it in the editor,
// so text the model read (a clipboard entry, say) cannot plant code.
//
// The runner and the executor run on the caller's thread and block it for
// the store's work. A cache belongs to one request; the rest is stateless.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tvl_mcp/host.h"
#include "tvl_mcp/tool_store.h"
#include "tvl_models/ai_chat_events.h"

namespace tavrel_lib::ai {

// The entries of a function-calling catalogue that the chat offers (a name
// of `tvl_mcp::kChatToolNames`, byte for byte), unchanged and in order.
nlohmann::json filter_chat_tools(const nlohmann::json& catalogue);
// The filtered AI catalogue of `tvl_mcp::get_tools_for_ai`.
nlohmann::json tools_for_ai_chat();

struct ChatToolOutcome {
  std::string content;  // compact JSON with keys in byte order
  bool is_error = false;

  bool operator==(const ChatToolOutcome&) const = default;
};

// Runs one offered tool. `create_group` for a trimmed title that already
// names a group under the same parent (the given `parentKey` or
// `parent_key`, else the root group) answers {"alreadyExisted", "key",
// "superKey", "title"} and creates nothing. A failure is {"error": text}
// with `is_error` set. Never throws.
ChatToolOutcome run_chat_tool(tvl_mcp::ToolStore store,
                              const std::shared_ptr<tvl_mcp::hooks::McpHost>& host,
                              std::string_view name, const nlohmann::json& arguments);

// What a page shows beside a finished call: for a failure the first 160
// characters of its error; for a success its "title", or for the group
// lists the number of groups; else none.
std::optional<std::string> tool_event_detail(std::string_view name, std::string_view content,
                                             bool is_error);

// The results of one request's calls that succeeded, by tool name and
// canonical arguments (compact JSON with sorted keys, or the text trimmed
// when it is no JSON). A failure is not kept: the same call made again
// runs again, since what failed once (a busy store) may not fail twice.
class ToolResultCache {
 public:
  static std::string canonical_arguments(std::string_view arguments);
  const std::string* find(std::string_view name, const std::string& canonical) const;
  void store(std::string_view name, std::string canonical, std::string result);
  std::size_t size() const { return results_.size(); }

 private:
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> results_;
};

// Receives the two events of each call the executor runs.
using ToolEventSink = std::function<void(const tvl_models::AiChatToolEvent&)>;

// Runs one call of the model's: from the cache when it holds the call (no
// events), else through `run_chat_tool` when the name is offered, else the
// failure "Unknown tool: <name>". With `events`, a "running" event before
// and an "ok" or "error" event after, both tagged `request_id`. Returns the
// text the model gets back; never fails.
std::string execute_named_tool(tvl_mcp::ToolStore store,
                               const std::shared_ptr<tvl_mcp::hooks::McpHost>& host,
                               std::string_view name, std::string_view arguments,
                               ToolResultCache& cache, const ToolEventSink& events = {},
                               std::string_view request_id = {});

}  // namespace tavrel_lib::ai
