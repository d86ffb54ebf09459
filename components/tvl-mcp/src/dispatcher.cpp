#include "tvl_mcp/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tvl_loopback/kept_bodies.h"
#include "tvl_mcp/catalogue.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/ocr_tool.h"
#include "tvl_mcp/tool_content.h"
#include "tvl_mcp/tool_params.h"

namespace tvl_mcp {

namespace {

using nlohmann::json;
using hooks::HostResult;

constexpr std::int32_t kMethodNotFound = -32601;
constexpr std::int32_t kInvalidParams = -32602;

// What a tool call comes to: a value, a failure the client reads as the
// tool's content, or a protocol error.
struct Outcome {
  std::optional<json> value;
  std::optional<std::string> failure;
  std::optional<JsonRpcError> error;

  static Outcome of(HostResult result) {
    if (result) return {std::move(*result), std::nullopt, std::nullopt};
    return {std::nullopt, std::move(result.error()), std::nullopt};
  }
  static Outcome failed(std::string text) { return {std::nullopt, std::move(text), std::nullopt}; }
};

// Runs a host call on a thread of its own and waits at most
// `kHostJobLimit`. A call still running then holds that thread until it
// returns, which no one can make it do sooner: the thread is detached so
// that the answer, and the worker that waits for it, are not held with it.
HostResult run_limited(std::string_view name, std::function<HostResult()> job) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<HostResult> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, job = std::move(job), name = std::string(name)] {
      HostResult result = std::unexpected(std::string());
      try {
        result = job();
      } catch (const std::exception& e) {
        result = std::unexpected(fmt::format("{} task failed: the host call threw: {}", name, e.what()));
      } catch (...) {
        result = std::unexpected(fmt::format("{} task failed: the host call threw", name));
      }
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("{} task failed: {}", name, e.what()));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, kHostJobLimit, [&] { return shared->result.has_value(); })) {
    return std::unexpected(fmt::format("{} task failed: no answer within {} seconds", name, kHostJobLimit.count()));
  }
  return std::move(*shared->result);
}

template <class P>
std::expected<P, Outcome> arguments_of(std::string_view name, const json& arguments) {
  auto params = read_params<P>(arguments);
  if (params) return std::move(*params);
  return std::unexpected(Outcome{std::nullopt, std::nullopt,
                                 JsonRpcError{kInvalidParams, fmt::format("Invalid arguments for tool '{}': {}", name,
                                                                          params.error().text())}});
}

Outcome recognise(OcrRecognizeParams params) { return Outcome::of(tool_ocr_recognize(std::move(params))); }

Outcome screenshot_and_ocr(const json& arguments) {
  bool include_blocks = false;
  if (arguments.is_object()) {
    const auto it = arguments.find("includeBlocks");
    if (it != arguments.end() && it->is_boolean()) include_blocks = it->get<bool>();
  }
  auto captured = hooks::current_host().capture_screen();
  if (!captured) return Outcome::failed(std::move(captured.error()));
  const json& shot = *captured;
  if (!shot.is_object() || !shot.contains("path") || !shot.at("path").is_string()) {
    return Outcome::failed("capture_screen returned no path");
  }
  const std::string path = shot.at("path").get<std::string>();
  OcrRecognizeParams params;
  params.path = path;
  params.include_blocks = include_blocks;
  Outcome ocr = recognise(std::move(params));
  if (!ocr.value) return ocr;
  json value = json::object();
  value["path"] = path;
  value["width"] = shot.value("width", json());
  value["height"] = shot.value("height", json());
  value["ocr"] = std::move(*ocr.value);
  return {std::move(value), std::nullopt, std::nullopt};
}

Outcome call_tool(tvl_db::Database& db, const std::string& name, json arguments) {
  auto& host = hooks::current_host();
  if (name == "ocr_status") return Outcome::of(host.ocr_status());
  if (name == "insert_text") {
    auto params = arguments_of<InsertTextParams>(name, arguments);
    if (!params) return std::move(params.error());
    return Outcome::of(run_limited(name, [text = std::move(params->text)] {
      return hooks::current_host().insert_text(text);
    }));
  }
  if (name == "ocr_recognize") {
    auto params = arguments_of<OcrRecognizeParams>(name, arguments);
    if (!params) return std::move(params.error());
    return recognise(std::move(*params));
  }
  if (name == "read_selection") {
    return Outcome::of(run_limited(name, [] { return hooks::current_host().read_selection(); }));
  }
  if (name == "screenshot_and_ocr") return screenshot_and_ocr(arguments);
  if (name == "ocr_download_models") {
    auto params = arguments_of<OcrDownloadModelsParams>(name, arguments);
    if (!params) return std::move(params.error());
    const auto& version = params->model_version;
    if (version && *version != "server" && *version != "mobile") {
      return Outcome::failed(fmt::format("Unknown modelVersion: '{}' (expected server/mobile)", *version));
    }
    hooks::HostTask task = host.ocr_download_models(version);
    return Outcome::of(task());
  }
  auto executed = execute_tool(db, name, std::move(arguments));
  if (executed) return {std::move(*executed), std::nullopt, std::nullopt};
  ToolError& error = executed.error();
  switch (error.kind) {
    case ToolError::Kind::kInvalidArguments:
      return {std::nullopt, std::nullopt,
              JsonRpcError{kInvalidParams, fmt::format("Invalid arguments for tool '{}': {}", name, error.message)}};
    case ToolError::Kind::kToolNotFound:
      return {std::nullopt, std::nullopt, JsonRpcError{kInvalidParams, std::move(error.message)}};
    case ToolError::Kind::kFailed:
      break;
  }
  return Outcome::failed(std::move(error.message));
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

JsonRpcResponse response_of(json id, Outcome outcome) {
  if (outcome.error) return {std::move(id), std::nullopt, std::move(outcome.error)};
  if (outcome.value) return {std::move(id), tool_result_content(std::move(*outcome.value)), std::nullopt};
  return {std::move(id), tool_error_content(*outcome.failure), std::nullopt};
}

JsonRpcResponse tools_call(tvl_db::Database& db, json id, const std::optional<json>& params) {
  ToolCall call = tool_call_of(params);
  if (call.name.empty()) {
    return {std::move(id), std::nullopt,
            JsonRpcError{kInvalidParams, "Invalid params: tools/call requires a non-empty 'name'"}};
  }
  return response_of(std::move(id), call_tool(db, call.name, std::move(call.arguments)));
}

// The tools whose reply is made of the library's records (and the
// plug-in guide) and nothing else: no host, no clipboard, no write.
constexpr std::string_view kLibraryReaders[] = {
    "list_plugins",  "get_plugin_schema", "get_plugin_snippet", "find_groups_by_title", "find_snippets_by_name",
    "list_snippets", "search_snippets",   "get_snippet",        "list_groups",
};

bool reads_library_only(std::string_view name) {
  return std::ranges::find(kLibraryReaders, name) != std::end(kLibraryReaders);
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

ServerReplies::ServerReplies(std::shared_ptr<tvl_db::Database> db)
    : db_(std::move(db)), kept_(std::make_unique<Kept>()) {}

ServerReplies::~ServerReplies() = default;

std::optional<WrittenResponse> ServerReplies::answer_quickly(const JsonRpcRequest& request) const {
  if (!request.id || request.id->is_null()) return WrittenResponse{};
  if (request.method == "tools/list") return WrittenResponse{result_head(*request.id), written_tools_list()};
  if (request.method != "tools/call") return written(handle_jsonrpc(*db_, request));
  const ToolCall call = tool_call_of(request.params);
  if (!reads_library_only(call.name)) return std::nullopt;
  auto kept = kept_->replies.find(reply_key(call), db_->write_count(), db_->get_user_id());
  if (!kept) return std::nullopt;
  return WrittenResponse{result_head(*request.id), std::move(kept)};
}

WrittenResponse ServerReplies::answer(JsonRpcRequest request) const {
  if (!request.id || request.id->is_null()) return {};
  if (request.method == "tools/list") return {result_head(*request.id), written_tools_list()};
  if (request.method != "tools/call") return written(handle_jsonrpc(*db_, std::move(request)));
  ToolCall call = tool_call_of(request.params);
  if (!reads_library_only(call.name)) return written(handle_jsonrpc(*db_, std::move(request)));
  // Taken before anything is read: a write that lands while the tool reads
  // moves the count past this one, so its reply is not sent after it.
  const std::uint64_t writes = db_->write_count();
  const std::string user_id = db_->get_user_id();
  std::string key = reply_key(call);
  if (auto kept = kept_->replies.find(key, writes, user_id)) return {result_head(*request.id), std::move(kept)};
  Outcome outcome = call_tool(*db_, call.name, std::move(call.arguments));
  if (!outcome.value) return written(response_of(std::move(*request.id), std::move(outcome)));
  auto reply = written_result(tool_result_content(std::move(*outcome.value)));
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

std::optional<JsonRpcResponse> handle_jsonrpc(tvl_db::Database& db, JsonRpcRequest request) {
  if (!request.id || request.id->is_null()) return std::nullopt;
  json id = std::move(*request.id);
  const std::string& method = request.method;
  if (method == "ping") return JsonRpcResponse{std::move(id), json::object(), std::nullopt};
  if (method == "initialize") {
    json result = json::object();
    result["protocolVersion"] = std::string(kProtocolVersion);
    result["capabilities"] = {{"tools", json::object()}};
    result["serverInfo"] = {{"name", std::string(kServerName)},
                            {"version", std::string(hooks::current_host().app_version())}};
    return JsonRpcResponse{std::move(id), std::move(result), std::nullopt};
  }
  if (method == "tools/list") {
    json result = json::object();
    result["tools"] = mcp_tools_list();
    return JsonRpcResponse{std::move(id), std::move(result), std::nullopt};
  }
  if (method == "tools/call") return tools_call(db, std::move(id), request.params);
  return JsonRpcResponse{std::move(id), std::nullopt,
                         JsonRpcError{kMethodNotFound, fmt::format("Method not found: {}", method)}};
}

}  // namespace tvl_mcp
