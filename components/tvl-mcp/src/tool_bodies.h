#pragma once

// The bodies of the tools, one family a file, for the router in
// execute_tool.cpp. Each takes its record already read and answers the
// tool's value or its failure.

#include <expected>
#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_mcp/tool_error.h"
#include "tvl_mcp/tool_params.h"

namespace tvl_mcp::tools {

using Reply = std::expected<nlohmann::json, ToolError>;

// A store error as the tool's failure.
inline std::unexpected<ToolError> store_failed(const tvl_db::DbError& error) {
  return std::unexpected(ToolError::failed(error.text()));
}
inline std::unexpected<ToolError> refused(std::string text) {
  return std::unexpected(ToolError::failed(std::move(text)));
}

// "Invalid filename: <name>" for the first name `is_valid_filename` refuses.
std::expected<void, ToolError> check_filenames(const std::vector<McpFileInput>& files);

// snippet_tools.cpp
Reply get_snippet(tvl_db::Database& db, const GetSnippetParams& params);
Reply insert_snippet(tvl_db::Database& db, const InsertSnippetParams& params);
Reply update_snippet(tvl_db::Database& db, UpdateSnippetParams params);
Reply delete_snippet(tvl_db::Database& db, const DeleteSnippetParams& params);
Reply create_snippet(tvl_db::Database& db, CreateSnippetParams params);
Reply create_group(tvl_db::Database& db, const CreateGroupParams& params);

// plugin_tools.cpp
Reply create_plugin(tvl_db::Database& db, CreatePluginParams params);
Reply list_plugins(tvl_db::Database& db, const nlohmann::json& arguments);
Reply get_plugin_snippet(tvl_db::Database& db, const GetPluginSnippetParams& params);

}  // namespace tvl_mcp::tools
