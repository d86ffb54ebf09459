#include "tvl_mcp/mcp_server.h"

#include <any>
#include <string_view>
#include <utility>

#include "orvane_utils/text.h"
#include "tvl_db/database.h"
#include "tvl_mcp/dispatcher.h"
#include "tvl_mcp/jsonrpc.h"

namespace tvl_mcp {

namespace {

using tvl_loopback::Answer;
using tvl_loopback::Request;

constexpr std::string_view kLogTarget = "tvl_mcp";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";
// A body past this size is one whose reading gives the heap back after it.
constexpr std::size_t kGiveBackAfter = std::size_t{64} << 10;

Answer plain(int status, std::string text) { return {status, std::move(text), std::string(kPlain)}; }

// A media type of "application" whose subtype is "json" or ends in
// "+json", letter case aside, parameters allowed; the header's value only
// visible ASCII and tabs.
bool is_json_type(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  const std::string type = orvane_utils::text::ascii_lower(
      orvane_utils::text::trim_ascii(value.substr(0, value.find(';'))));
  const auto slash = type.find('/');
  if (slash == std::string::npos || type.substr(0, slash) != "application") return false;
  const std::string_view subtype = std::string_view(type).substr(slash + 1);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

class Routes final : public tvl_loopback::RequestHandler {
 public:
  Routes(const std::shared_ptr<tvl_db::Database>& db, std::shared_ptr<hooks::McpHost> host)
      : upkeep_(db), replies_(db, std::move(host)) {}

  // Everything but a tool call takes no time worth a trip to the blocking
  // pool, nor does a call whose reply is kept; any other tool call may
  // wait on the store or the desktop.
  std::optional<Answer> answer_quickly(const Request& request) const override {
    std::optional<Answer> answered = answer_read(request, true);
    // A call sent on to the pool was read here too.
    give_back_after(request);
    return answered;
  }

  Answer answer(const Request& request) const override {
    Answer answered = *answer_read(request, false);
    give_back_after(request);
    return answered;
  }

 private:
  // What reading a large body built (a tree of its values, several times
  // its size) is freed once read, but the allocator keeps it for the
  // thread that read it, each connection's and each worker's: the heap's
  // free memory goes back to the system after such a request, which a
  // client can otherwise send until every thread holds one.
  void give_back_after(const Request& request) const {
    if (request.body.size() > kGiveBackAfter) upkeep_->release_free_memory();
  }

  // None only `quickly`, for a tool call that must run its tool.
  std::optional<Answer> answer_read(const Request& request, bool quickly) const {
    const std::string_view path = path_of(request);
    if (path == "/sse") {
      if (request.method != "GET") return not_allowed("GET");
      Answer stream{200, "event: endpoint\ndata: /mcp\n\n", "text/event-stream"};
      stream.headers = {{"cache-control", "no-cache"}};
      stream.stream = tvl_loopback::AnswerStream{": keep-alive\n\n", kKeepAliveEvery};
      return stream;
    }
    if (path != "/mcp") return Answer{404, {}, {}};
    if (request.method != "POST") return not_allowed("POST");
    if (!is_json_type(request.content_type)) {
      return plain(415, "Expected request with `Content-Type: application/json`");
    }
    if (request.body_too_large) return plain(413, "Failed to buffer the request body: length limit exceeded");
    // The body is read once: a tool call left to the pool takes what was
    // read here with it.
    JsonRpcRequest read;
    if (auto* kept = std::any_cast<JsonRpcRequest>(&request.read)) {
      read = std::move(*kept);
      request.read.reset();
    } else {
      auto parsed = read_request(request.body);
      if (!parsed) return plain(parsed.error().status, std::move(parsed.error().text));
      read = std::move(*parsed);
    }
    std::optional<WrittenResponse> response;
    if (quickly) {
      response = replies_.answer_quickly(read);
      if (!response) {
        request.read = std::move(read);
        return std::nullopt;
      }
    } else {
      response = replies_.answer(std::move(read));
    }
    if (response->empty()) return Answer{202, {}, {}};
    Answer answer{200, std::move(response->head), "application/json"};
    answer.shared_body = std::move(response->shared);
    return answer;
  }

  static std::string_view path_of(const Request& request) {
    const std::string_view target = request.target;
    return target.substr(0, target.find('?'));
  }
  static Answer not_allowed(std::string_view allow) {
    Answer answer{405, {}, {}};
    answer.headers = {{"allow", std::string(allow)}};
    return answer;
  }

  std::shared_ptr<const tvl_db::Upkeep> upkeep_;
  ServerReplies replies_;
};

tvl_loopback::ServerOptions own(tvl_loopback::ServerOptions options) {
  options.http2 = false;
  options.max_body = kMaxBodyBytes;
  return options;
}

}  // namespace

McpServer::McpServer(tvl_loopback::ServerOptions options, std::shared_ptr<hooks::McpHost> host)
    : SettingsServerOf(
          {.server = "MCP server", .log_tag = "[MCP]", .log_target = std::string(kLogTarget), .endpoint = "/sse"},
          own(std::move(options)), kDrainLimit,
          {&tvl_models::Config::mcp_server_enabled, &tvl_models::Config::mcp_server_port}, &stored_config,
          [host = host ? std::move(host) : std::make_shared<hooks::NoopHost>()](
              const std::shared_ptr<tvl_db::Database>& db) { return std::make_shared<const Routes>(db, host); }) {}

}  // namespace tvl_mcp
