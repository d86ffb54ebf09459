#pragma once

// The MCP server as a service: its start serves the library to MCP clients
// on 127.0.0.1 when the stored settings enable it (`mcpServerEnabled`,
// `mcpServerPort`); a settings save that changes either of the two
// restarts the server from the settings stored when the restart's turn
// comes, and a port that cannot be bound is the reload's error (the text
// the settings page shows); its stop stops the server. Its server's tools
// are handed the application host (app_host.h) over the program's engine.

#include <memory>

#include "tavrel_lib/service/service.h"

namespace tavrel_lib::mcp {

std::shared_ptr<service::Service> make_mcp_service();

}  // namespace tavrel_lib::mcp
