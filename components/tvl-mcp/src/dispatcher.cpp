#include "tvl_mcp/dispatcher.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "tool_table.h"
#include "tvl_loopback/kept_bodies.h"
#include "tvl_mcp/catalogue.h"
#include "tvl_mcp/tool_content.h"

namespace tvl_mcp {

namespace {

using nlohmann::json;
using tools::reads_library_only;

constexpr std::int32_t kMethodNotFound = -32601;
constexpr std::int32_t kInvalidParams = -32602;

// What a tool call comes to, as the client reads it: a tool that ran and
// failed is the tool's content, arguments that do not read and a tool
// that does not exist are protocol errors.
JsonRpcResponse response_of(json id, std::string_view name, tools::Reply reply) {
  if (reply) return {std::move(id), tool_result_content(std::move(*reply)), std::nullopt};
  ToolError& error = reply.error();
  switch (error.kind) {
    case ToolError::Kind::kInvalidArguments:
      return {std::move(id), std::nullopt,
              JsonRpcError{kInvalidParams, fmt::format("Invalid arguments for tool '{}': {}", name, error.message)}};
    case ToolError::Kind::kToolNotFound:
      return {std::move(id), std::nullopt, JsonRpcError{kInvalidParams, std::move(error.message)}};
    case ToolError::Kind::kFailed:
      break;
  }
  return {std::move(id), tool_error_content(error.message), std::nullopt};
}

// The tool a "tools/call" names and its arguments: the name empty when
// `params` is no object or its `name` no string, the arguments null when
// absent.
struct ToolCall {
  std::string name;
  json arguments;
};

ToolCall tool_call_of(const std::optional<json>& params) {
  ToolCall call;
  if (params && params->is_object()) {
    const auto named = params->find("name");
    if (named != params->end() && named->is_string()) call.name = named->get<std::string>();
    const auto given = params->find("arguments");
    if (given != params->end()) call.arguments = *given;
  }
  return call;
}

JsonRpcResponse tools_call(ToolStore store, const std::shared_ptr<hooks::McpHost>& host, json id,
                           const std::optional<json>& params) {
  ToolCall call = tool_call_of(params);
  if (call.name.empty()) {
    return {std::move(id), std::nullopt,
            JsonRpcError{kInvalidParams, "Invalid params: tools/call requires a non-empty 'name'"}};
  }
  return response_of(std::move(id), call.name, tools::run_tool(store, host, call.name, call.arguments, true));
}

// What a reply is kept under: the tool and its arguments as compact text,
// which is the same for arguments that read the same.
std::string reply_key(const ToolCall& call) {
  std::string key = call.name;
  key.push_back('\0');
  append_compact(key, call.arguments);
  return key;
}

// A result as the part of the envelope after its head.
std::shared_ptr<const std::string> written_result(const json& result) {
  std::string text;
  append_compact(text, result);
  text += kResultEnd;
  return std::make_shared<const std::string>(std::move(text));
}

// The tools/list result, written once: the catalogue is the program's own.
const std::shared_ptr<const std::string>& written_tools_list() {
  static const std::shared_ptr<const std::string> written = [] {
    json result = json::object();
    result["tools"] = mcp_tools_list();
    return written_result(result);
  }();
  return written;
}

WrittenResponse written(const JsonRpcResponse& response) { return {write_response(response), nullptr}; }

WrittenResponse written(const std::optional<JsonRpcResponse>& response) {
  if (!response) return {};
  return written(*response);
}

}  // namespace

struct ServerReplies::Kept {
  tvl_loopback::KeptBodies<std::string> replies{kMostReplies, kMostReplyBytes};
};

ServerReplies::ServerReplies(ToolStore tools, const tvl_db::Upkeep& upkeep, std::shared_ptr<const void> owner,
                             std::shared_ptr<hooks::McpHost> host)
    : owner_(std::move(owner)),
      tools_(tools),
      upkeep_(upkeep),
      host_(std::move(host)),
      kept_(std::make_unique<Kept>()) {}

ServerReplies::~ServerReplies() = default;

std::optional<WrittenResponse> ServerReplies::answer_quickly(const JsonRpcRequest& request) const {
  if (!request.id || request.id->is_null()) return WrittenResponse{};
  if (request.method == "tools/list") return WrittenResponse{result_head(*request.id), written_tools_list()};
  if (request.method != "tools/call") return written(handle_jsonrpc(tools_, host_, request));
  const ToolCall call = tool_call_of(request.params);
  if (!reads_library_only(call.name)) return std::nullopt;
  auto kept = kept_->replies.find(reply_key(call), upkeep_.write_count(), tools_.library.get_user_id());
  if (!kept) return std::nullopt;
  return WrittenResponse{result_head(*request.id), std::move(kept)};
}

WrittenResponse ServerReplies::answer(JsonRpcRequest request) const {
  if (!request.id || request.id->is_null()) return {};
  if (request.method == "tools/list") return {result_head(*request.id), written_tools_list()};
  if (request.method != "tools/call") return written(handle_jsonrpc(tools_, host_, std::move(request)));
  ToolCall call = tool_call_of(request.params);
  if (!reads_library_only(call.name)) return written(handle_jsonrpc(tools_, host_, std::move(request)));
  // Taken before anything is read: a write that lands while the tool reads
  // moves the count past this one, so its reply is not sent after it.
  const std::uint64_t writes = upkeep_.write_count();
  const std::string user_id = tools_.library.get_user_id();
  std::string key = reply_key(call);
  if (auto kept = kept_->replies.find(key, writes, user_id)) return {result_head(*request.id), std::move(kept)};
  tools::Reply ran = tools::run_tool(tools_, host_, call.name, call.arguments, true);
  if (!ran) return written(response_of(std::move(*request.id), call.name, std::move(ran)));
  auto reply = written_result(tool_result_content(std::move(*ran)));
  kept_->replies.keep(key, writes, user_id, reply);
  return {result_head(*request.id), std::move(reply)};
}

json tool_error_content(std::string_view message) {
  json item = json::object();
  item["type"] = "text";
  item["text"] = std::string(message);
  json content = json::object();
  content["content"] = json::array({std::move(item)});
  content["isError"] = true;
  return content;
}

std::optional<JsonRpcResponse> handle_jsonrpc(ToolStore store, const std::shared_ptr<hooks::McpHost>& host,
                                              JsonRpcRequest request) {
  if (!request.id || request.id->is_null()) return std::nullopt;
  json id = std::move(*request.id);
  const std::string& method = request.method;
  if (method == "ping") return JsonRpcResponse{std::move(id), json::object(), std::nullopt};
  if (method == "initialize") {
    json result = json::object();
    result["protocolVersion"] = std::string(kProtocolVersion);
    result["capabilities"] = {{"tools", json::object()}};
    result["serverInfo"] = {{"name", std::string(kServerName)},
                            {"version", std::string(host->app_version())}};
    return JsonRpcResponse{std::move(id), std::move(result), std::nullopt};
  }
  if (method == "tools/list") {
    json result = json::object();
    result["tools"] = mcp_tools_list();
    return JsonRpcResponse{std::move(id), std::move(result), std::nullopt};
  }
  if (method == "tools/call") return tools_call(store, host, std::move(id), request.params);
  return JsonRpcResponse{std::move(id), std::nullopt,
                         JsonRpcError{kMethodNotFound, fmt::format("Method not found: {}", method)}};
}

}  // namespace tvl_mcp
