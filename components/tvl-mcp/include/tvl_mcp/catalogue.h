#pragma once

// The tools the program offers language models, described: the only words
// through which a model learns what each tool does and how to chain them.
//
// The MCP list holds 25 tool definitions, {"description", "inputSchema",
// "name"}, which an MCP client gets in answer to tools/list. The AI list
// holds the first 19 of the same tools in function-calling form,
// {"function": {"description", "name", "parameters"}, "type": "function"},
// several with descriptions written for the in-app chat's model; the chat
// offers its model the 14 of them in `kChatToolNames`. Every input schema is
// an object schema with `properties` (empty for a tool without arguments,
// absent only for get_plugin_schema) and `required` only when some argument
// is; every leaf is a string, so defaults and limits stand in descriptions
// alone. Members are written in ascending byte order of their keys.
//
// Both take nothing, read no state, and return a new value the caller owns
// on every call, equal each time. Safe from any thread.

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tvl_mcp {

// The MCP list, in catalogue order.
nlohmann::json mcp_tools_list();

// The AI list, in the same order.
nlohmann::json get_tools_for_ai();

// The tools the in-app chat offers its model, in the AI list's order; the
// others of that list never reach a model through the chat.
inline constexpr std::array<std::string_view, 14> kChatToolNames{
    "create_plugin",        "list_plugins",          "get_plugin_schema", "get_plugin_snippet",
    "find_groups_by_title", "find_snippets_by_name", "list_snippets",     "search_snippets",
    "get_snippet",          "create_snippet",        "list_groups",       "create_group",
    "clipboard_list",       "clipboard_search",
};

}  // namespace tvl_mcp
