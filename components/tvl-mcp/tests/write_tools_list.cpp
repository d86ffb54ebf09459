// Writes the result of tools/list, as the MCP server answers it, to
// standard output: the object whose only member `tools` holds the MCP list.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tvl_mcp/catalogue.h"

int main() {
  nlohmann::json result = nlohmann::json::object();
  result["tools"] = tvl_mcp::mcp_tools_list();
  const std::string text = result.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
