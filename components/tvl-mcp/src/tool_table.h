#pragma once

// The table of all 25 tools (execute_tool.cpp), for `execute_tool` and the
// server's dispatcher: each tool's name, its body and what it is.

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tool_bodies.h"

namespace tvl_mcp::tools {

enum class Reach {
  // The library tools `execute_tool` runs.
  kLibrary,
  // Of those, the ones whose reply is made of the library's records (and
  // the plug-in guide) and nothing else: no host, no clipboard, no write.
  kLibraryReader,
  // The server's own: typing, the selection and text recognition.
  kServer,
};

// Runs the tool `name` of the table, a server's own one only when
// `server` is set; any other name fails with kToolNotFound "Unknown tool:
// <name>". `host` is never null.
Reply run_tool(ToolStore store, const std::shared_ptr<hooks::McpHost>& host, std::string_view name,
               const nlohmann::json& arguments, bool server);

// Whether `name` is a tool of `Reach::kLibraryReader`.
bool reads_library_only(std::string_view name);

}  // namespace tvl_mcp::tools
