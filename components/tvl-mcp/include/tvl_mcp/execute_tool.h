#pragma once

// Runs one of the nineteen tools that work on the library, by name, for the
// MCP server and for the in-app chat alike. The other six tools of the
// catalogue (typing, the selection and text recognition) are the server's
// own (dispatcher.h); all 25 stand in one table, each with what it is.
//
// The name is matched byte for byte; a name that is none of the nineteen
// fails with kToolNotFound "Unknown tool: <name>" before the arguments are
// looked at. A known tool reads its arguments record first (tool_params.h):
// a reading error fails with kInvalidArguments and its text, and nothing
// runs. Every other failure is kFailed with the tool's own text, a store
// error by its display text.
//
// Whatever one call stores is one batch of the store: a tool that fails
// stores nothing. The tools reach the desktop only through the host they
// are handed (host.h). What a tool stores is stored as any other change:
// code in a new snippet runs only once the user has saved it in the
// editor, since nothing here approves code.
//
// Synchronous, on the caller's thread; calls on several threads at once
// are safe, each being the store's own operations one after another.

#include <array>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tvl_mcp/host.h"
#include "tvl_mcp/tool_error.h"
#include "tvl_mcp/tool_store.h"

namespace tvl_mcp {

// The tools `execute_tool` runs, in the catalogue's order.
inline constexpr std::array<std::string_view, 19> kExecutedTools{
    "create_plugin",        "list_plugins",          "get_plugin_schema", "get_plugin_snippet",
    "find_groups_by_title", "find_snippets_by_name", "list_snippets",     "search_snippets",
    "get_snippet",          "create_snippet",        "update_snippet",    "delete_snippet",
    "list_groups",          "create_group",          "clipboard_list",    "clipboard_search",
    "clipboard_write",      "capture_screen",        "insert_snippet",
};

// The server's own tools, in the catalogue's order, after the nineteen.
inline constexpr std::array<std::string_view, 6> kServerTools{
    "ocr_recognize", "ocr_status", "ocr_download_models", "insert_text", "read_selection", "screenshot_and_ocr",
};

// `host` is never null.
std::expected<nlohmann::json, ToolError> execute_tool(ToolStore store,
                                                      const std::shared_ptr<hooks::McpHost>& host,
                                                      std::string_view name, nlohmann::json arguments);

// Whether a tool may give a snippet's file this name: not empty, not "."
// or "..", and only ASCII letters, digits, ".", "_" and "-" (no separator,
// no blank, nothing outside ASCII). Pure.
bool is_valid_filename(std::string_view filename);

}  // namespace tvl_mcp
