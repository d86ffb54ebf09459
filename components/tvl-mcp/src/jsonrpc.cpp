#include "tvl_mcp/jsonrpc.h"

#include <utility>

#include "orvane_utils/bounded_json.h"
#include "tvl_mcp/tool_content.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_mcp {

namespace record_json = tvl_models::json;

namespace {

// Each field must stand in the array form: an array of three fails as too
// short, one of five as text left over.
constexpr auto kRequest = record_json::schema<JsonRpcRequest>(
    "JsonRpcRequest", record_json::optional("jsonrpc", &JsonRpcRequest::jsonrpc),
    record_json::optional("id", &JsonRpcRequest::id),
    record_json::required("method", &JsonRpcRequest::method),
    record_json::optional("params", &JsonRpcRequest::params));

bool is_syntax(const record_json::JsonError& error) {
  using Kind = record_json::JsonError::Kind;
  return error.kind() == Kind::kEof || error.kind() == Kind::kSyntax || error.kind() == Kind::kRecursionLimit;
}

// Of the four fields only `jsonrpc` (a string or null) and `method` (a
// string) can hold a value of the wrong kind; the one at fault is the first
// of them, in the object by key and in the array by place.
std::string_view field_at_fault(std::string_view text) {
  const auto tree = orvane_utils::json::parse_bounded(text);
  if (!tree) return "method";
  const nlohmann::json* version = nullptr;
  if (tree->is_object() && tree->contains("jsonrpc")) version = &(*tree)["jsonrpc"];
  if (tree->is_array() && !tree->empty()) version = &(*tree)[0];
  if (version && !version->is_string() && !version->is_null()) return "jsonrpc";
  return "method";
}

RequestRefusal refusal(std::string_view text, const record_json::JsonError& error) {
  if (is_syntax(error)) return {400, "Failed to parse the request body as JSON: " + error.text()};
  std::string description = error.text();
  // A wrong value inside the record is named by its field; a value that is
  // no record at all says so itself.
  if (error.kind() == record_json::JsonError::Kind::kInvalidType &&
      error.message().find("struct JsonRpcRequest") == std::string::npos) {
    description = std::string(field_at_fault(text)) + ": " + description;
  }
  return {422, "Failed to deserialize the JSON body into the target type: " + description};
}

// The byte offset of a position the reader reported in `text`.
std::size_t offset_of(std::string_view text, const record_json::Position& at) {
  std::size_t offset = 0;
  for (std::uint32_t line = 1; line < at.line && offset < text.size(); ++offset) {
    if (text[offset] == '\n') ++line;
  }
  return std::min(text.size(), offset + (at.column == 0 ? 0 : at.column - 1));
}

}  // namespace

record_json::Result<void> read_json(record_json::Reader& r, JsonRpcRequest& out) {
  return record_json::read_record(r, out, kRequest);
}

std::expected<JsonRpcRequest, RequestRefusal> read_request(std::string_view body) {
  auto request = record_json::read_text<JsonRpcRequest>(body);
  if (request) return std::move(*request);
  // The reader takes one value and nothing after it; a client may send
  // more, which is not read, whatever it holds (bytes that are no UTF-8
  // included). Where the text before the error is a whole request, the
  // error lay after it. An array of five also ends in text left over,
  // inside its own brackets: read alone, its first four values stay an
  // unclosed array, and the first error stands.
  const record_json::JsonError& error = request.error();
  if (error.kind() == record_json::JsonError::Kind::kSyntax && error.position()) {
    const std::string_view value = body.substr(0, offset_of(body, *error.position()));
    auto first = record_json::read_text<JsonRpcRequest>(value);
    if (first) return std::move(*first);
    if (!is_syntax(first.error())) return std::unexpected(refusal(value, first.error()));
  }
  return std::unexpected(refusal(body, error));
}

std::string result_head(const nlohmann::json& id) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  append_compact(out, id);
  out += R"(,"result":)";
  return out;
}

std::string write_response(const JsonRpcResponse& response) {
  if (response.result && !response.error) {
    std::string out = result_head(response.id);
    append_compact(out, *response.result);
    out += kResultEnd;
    return out;
  }
  std::string out = R"({"jsonrpc":"2.0","id":)";
  append_compact(out, response.id);
  if (response.result) {
    out += R"(,"result":)";
    append_compact(out, *response.result);
  }
  if (response.error) {
    out += R"(,"error":{"code":)";
    out += std::to_string(response.error->code);
    out += R"(,"message":)";
    append_compact(out, nlohmann::json(response.error->message));
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace tvl_mcp
