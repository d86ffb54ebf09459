// Feeds arbitrary bytes to the MCP server's readers: a request body, and
// the arguments of a tool call as every tool reads them. Each must give a
// request, a record or a refusal, never a crash; a refusal is one of the
// two statuses the server answers with, and a request that reads is
// answered with a response that reads as JSON, its id kept.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tvl_mcp/jsonrpc.h"
#include "tvl_mcp/tool_params.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Every tool's record read from `arguments`: each reads or fails alone.
void read_every_tool(const nlohmann::json& arguments) {
  using namespace tvl_mcp;
  (void)read_params<FindGroupsByTitleParams>(arguments);
  (void)read_params<GetSnippetParams>(arguments);
  (void)read_params<GetPluginSnippetParams>(arguments);
  (void)read_params<DeleteSnippetParams>(arguments);
  (void)read_params<InsertSnippetParams>(arguments);
  (void)read_params<SearchSnippetsParams>(arguments);
  (void)read_params<FindSnippetsByNameParams>(arguments);
  (void)read_params<ListSnippetsParams>(arguments);
  (void)read_params<CreatePluginParams>(arguments);
  (void)read_params<CreateSnippetParams>(arguments);
  (void)read_params<UpdateSnippetParams>(arguments);
  (void)read_params<CreateGroupParams>(arguments);
  (void)read_params<ClipboardSearchParams>(arguments);
  (void)read_params<ClipboardListParams>(arguments);
  (void)read_params<ClipboardWriteParams>(arguments);
  (void)read_params<InsertTextParams>(arguments);
  (void)read_params<OcrRecognizeParams>(arguments);
  (void)read_params<OcrDownloadModelsParams>(arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = tvl_mcp::read_request(body);
  if (!request) {
    require(request.error().status == 400 || request.error().status == 422);
    require(!request.error().text.empty());
    return 0;
  }
  if (request->params && request->params->is_object()) {
    const auto arguments = request->params->find("arguments");
    read_every_tool(arguments == request->params->end() ? nlohmann::json() : *arguments);
  } else if (request->params) {
    read_every_tool(*request->params);
  }
  tvl_mcp::JsonRpcResponse response;
  response.id = request->id.value_or(nlohmann::json());
  response.result = request->params.value_or(nlohmann::json::object());
  const auto written = nlohmann::json::parse(tvl_mcp::write_response(response), nullptr, false);
  require(!written.is_discarded());
  // Texts that are not UTF-8 are written replaced: only an id without
  // text is compared.
  if (response.id.is_number() || response.id.is_boolean() || response.id.is_null()) {
    require(written.at("id") == response.id);
  }
  return 0;
}
