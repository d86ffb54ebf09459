#pragma once

#include <string_view>

namespace tvl_mcp {

// The catalogue document as the build compiled it in: {"mcp": [the MCP
// list], "ai": [the AI list]}.
std::string_view catalogue_data();

}  // namespace tvl_mcp
