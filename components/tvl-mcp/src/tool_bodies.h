#pragma once

// The bodies of the tools, one family a file, for the router in
// execute_tool.cpp. Each takes its record already read, and the host of
// whoever runs it when it reaches the desktop, and answers the tool's
// value or its failure.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>

#include "tvl_db/library.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/tool_error.h"
#include "tvl_mcp/tool_params.h"
#include "tvl_mcp/tool_store.h"

namespace tvl_mcp::tools {

using Reply = std::expected<nlohmann::json, ToolError>;

// A store error as the tool's failure.
inline std::unexpected<ToolError> store_failed(const tvl_db::DbError& error) {
  return std::unexpected(ToolError::failed(error.text()));
}
inline std::unexpected<ToolError> refused(std::string text) {
  return std::unexpected(ToolError::failed(std::move(text)));
}
// A host's answer as the tool's: its value, or its text as the failure.
inline Reply host_reply(hooks::HostResult result) {
  if (!result) return refused(std::move(result.error()));
  return std::move(*result);
}

// "Invalid filename: <name>" for the first name `is_valid_filename` refuses.
std::expected<void, ToolError> check_filenames(const std::vector<McpFileInput>& files);

// snippet_tools.cpp
Reply get_snippet(tvl_db::Library& db, const GetSnippetParams& params);
Reply insert_snippet(const ToolStore& store, hooks::McpHost& host, const InsertSnippetParams& params);
Reply update_snippet(tvl_db::Library& db, hooks::McpHost& host, UpdateSnippetParams params);
Reply delete_snippet(tvl_db::Library& db, hooks::McpHost& host, const DeleteSnippetParams& params);
Reply create_snippet(tvl_db::Library& db, hooks::McpHost& host, CreateSnippetParams params);
Reply create_group(tvl_db::Library& db, hooks::McpHost& host, const CreateGroupParams& params);

// plugin_tools.cpp
Reply create_plugin(tvl_db::Library& db, hooks::McpHost& host, CreatePluginParams params);
Reply list_plugins(tvl_db::Library& db, const nlohmann::json& arguments);
Reply get_plugin_snippet(tvl_db::Library& db, const GetPluginSnippetParams& params);

// desktop_tools.cpp: the server's own tools, which type, read the
// selection and recognise text. A host call that typing or the selection
// needs is given `kHostJobLimit` (dispatcher.h); one that takes longer is
// answered as failed and left to end on its own thread, which holds the
// host until it does.
Reply ocr_status(hooks::McpHost& host);
Reply insert_text(const std::shared_ptr<hooks::McpHost>& host, InsertTextParams params);
Reply ocr_recognize(hooks::McpHost& host, OcrRecognizeParams params);
Reply read_selection(const std::shared_ptr<hooks::McpHost>& host);
Reply screenshot_and_ocr(hooks::McpHost& host, const nlohmann::json& arguments);
Reply ocr_download_models(hooks::McpHost& host, const OcrDownloadModelsParams& params);

}  // namespace tvl_mcp::tools
