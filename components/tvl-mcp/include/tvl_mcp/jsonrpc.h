#pragma once

// The JSON-RPC 2.0 envelope of the MCP server: one request read from the
// body of a POST, one answer written back in the response to it.
//
// Pure: safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tvl_mcp {

struct JsonRpcRequest {
  std::optional<std::string> jsonrpc;   // "jsonrpc": read, never checked
  std::optional<nlohmann::json> id;     // "id": none (absent or null) for a notification
  std::string method;                   // "method", required
  std::optional<nlohmann::json> params;  // "params": none when absent or null

  bool operator==(const JsonRpcRequest&) const = default;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;

  bool operator==(const JsonRpcError&) const = default;
};

struct JsonRpcResponse {
  nlohmann::json id;
  std::optional<nlohmann::json> result;
  std::optional<JsonRpcError> error;

  bool operator==(const JsonRpcResponse&) const = default;
};

// Why a body is not a request: the HTTP status (400 for text that is not
// one well-formed JSON value, 422 for a value that is not a request) and
// the plain-text body that says so, "Failed to parse the request body as
// JSON: …" or "Failed to deserialize the JSON body into the target type:
// …", the reader's description ending with its line and column.
struct RequestRefusal {
  int status = 400;
  std::string text;

  bool operator==(const RequestRefusal&) const = default;
};

// The request of `body`: an object with the four keys (others skipped, a
// repeated one refused) or an array of exactly the four values in order.
// White space before the value is skipped, and text after the first
// complete value is ignored.
std::expected<JsonRpcRequest, RequestRefusal> read_request(std::string_view body);

// Compact JSON, keys in the order jsonrpc ("2.0"), id, result, error; the
// absent one of the last two left out.
std::string write_response(const JsonRpcResponse& response);

// The envelope of a result in two runs, for a result written once and sent
// in many answers: `result_head(id)`, the compact result, then
// `kResultEnd`, which together are `write_response`'s bytes.
std::string result_head(const nlohmann::json& id);
inline constexpr std::string_view kResultEnd = "}";

}  // namespace tvl_mcp
