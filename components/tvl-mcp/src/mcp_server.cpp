#include "tvl_mcp/mcp_server.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_mcp/dispatcher.h"
#include "tvl_mcp/jsonrpc.h"
#include "tvl_loopback/server_slot.h"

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
  explicit Routes(std::shared_ptr<tvl_db::Database> db) : db_(db), replies_(std::move(db)) {}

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
    if (request.body.size() > kGiveBackAfter) db_->release_free_memory();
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
    auto read = read_request(request.body);
    if (!read) return plain(read.error().status, std::move(read.error().text));
    std::optional<WrittenResponse> response;
    if (quickly) {
      response = replies_.answer_quickly(*read);
      if (!response) return std::nullopt;
    } else {
      response = replies_.answer(std::move(*read));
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

  std::shared_ptr<tvl_db::Database> db_;
  ServerReplies replies_;
};

}  // namespace

std::string ListenError::text() const {
  return fmt::format("MCP server could not listen on 127.0.0.1:{}: {}", port, reason);
}

struct McpServer::Impl {
  explicit Impl(tvl_loopback::ServerOptions options) : slot(own(std::move(options)), kDrainLimit) {}

  static tvl_loopback::ServerOptions own(tvl_loopback::ServerOptions options) {
    options.log_tag = "[MCP]";
    options.log_target = std::string(kLogTarget);
    options.http2 = false;
    options.max_body = kMaxBodyBytes;
    return options;
  }

  tvl_loopback::ServerSlot slot;
};

McpServer::McpServer(tvl_loopback::ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

McpServer::~McpServer() = default;

void McpServer::start_if_enabled(const std::shared_ptr<tvl_db::Database>& db) {
  auto config = db->get_config();
  if (!config) {
    orvane_utils::log::warn(kLogTarget, "[MCP] get_config failed: {}, skipping", config.error().text());
    return;
  }
  (void)reload_with_config(db, *config);
}

std::expected<void, ListenError> McpServer::replace(const std::shared_ptr<tvl_db::Database>& db,
                                                    const std::function<tvl_models::Config()>& settings) {
  std::uint16_t asked = 0;
  auto started = impl_->slot.replace(
      [&] {
        const tvl_models::Config config = settings();
        asked = config.mcp_server_port;
        return tvl_loopback::ServerSlot::Wanted{config.mcp_server_enabled, config.mcp_server_port};
      },
      [&] { return std::make_shared<const Routes>(db); });
  if (!started) return std::unexpected(ListenError{asked, std::move(started.error())});
  if (*started) orvane_utils::log::info(kLogTarget, "[MCP] listening on http://127.0.0.1:{}/sse", **started);
  return {};
}

std::expected<void, ListenError> McpServer::reload_with_config(const std::shared_ptr<tvl_db::Database>& db,
                                                               const tvl_models::Config& config) {
  return replace(db, [&] { return config; });
}

std::expected<void, ListenError> McpServer::reload_with_stored_config(const std::shared_ptr<tvl_db::Database>& db,
                                                                      const tvl_models::Config& fallback) {
  return replace(db, [&] {
    auto stored = db->get_config();
    return stored ? std::move(*stored) : fallback;
  });
}

std::optional<std::uint16_t> McpServer::listening_port() const { return impl_->slot.port(); }

}  // namespace tvl_mcp
